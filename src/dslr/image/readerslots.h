#pragma once
// The program's side of a picture reader's memory slots (picturewire): each
// slot's memory file is mapped here once, when its descriptor first comes,
// and every later answer in that slot is read through the same mapping. A
// picture in a slot keeps the slot held (the reader puts nothing new there)
// until its last copy is released; the reader is then told, so that an idle
// reader can give the memory back.
//
// Shared by the PictureReader and every picture read through it, so that a
// picture outlives its reader; any thread.

#include "picturefile/picturewire.h"

#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>

class ReaderSlots : public std::enable_shared_from_this<ReaderSlots>
{
public:
    // `socket` is the reader's; a duplicate is kept to tell it of what is
    // released between requests.
    static std::shared_ptr<ReaderSlots> create(int socket);
    ~ReaderSlots();
    ReaderSlots(const ReaderSlots&) = delete;
    ReaderSlots& operator=(const ReaderSlots&) = delete;

    // The slots a picture is held in (bit n - 1 for slot n).
    quint8 held() const;
    // The request answered last, whose answer has been read; the reader
    // takes the slots in `readerHolds` as held (those the request named and
    // the answer's own). A picture let go of while the request was under
    // way is told now.
    void answered(quint32 id, quint8 readerHolds);
    // The answer's picture of rows x cols x channels bytes in slot `slot`,
    // whose file comes anew as `passed` (not taken; -1 with none). Empty,
    // with the reason in `error`, when the slot is not one this side has,
    // is held, is too small, or its file is not sealed against shrinking.
    cv::Mat picture(int slot, int passed, int rows, int cols, int channels, QString* error);
    // The reader is gone: nothing more is told, and each mapping goes with
    // its last picture.
    void retire();

private:
    class Allocator;
    struct Mapping
    {
        uchar* at = nullptr;
        size_t bytes = 0;
        bool current = true;
        int pictures = 0;
        // While a picture is out: the table outlives its reader for it.
        std::shared_ptr<ReaderSlots> owner;
    };

    explicit ReaderSlots(int socket);
    void release(Mapping* mapping);
    quint8 heldLocked() const;
    void tellLocked();
    static void unmap(Mapping* mapping);

    mutable std::mutex m_mutex;
    int m_socket = -1;
    quint32 m_asOf = 0;
    bool m_retired = false;
    Mapping* m_current[picturewire::Slots] = {};
};
