#pragma once
// A small file system of the test's own, to save pictures into when a folder
// must be full or read-only: as root, permissions do not stop a write, and
// no test fills a real disk. A tmpfs mounted at a folder of the test, only
// in a private mount namespace (the test runs under `unshare --mount`), so
// nothing outside the test's process ever sees it; it goes when the object
// does, or with the namespace when the process ends.

#include <QString>

namespace lqtest {

class ScratchMount
{
public:
    ScratchMount() = default;
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // Whether this process has mounts of its own (not those of process 1).
    static bool inPrivateNamespace();

    // Mounts a tmpfs of `bytes` at the existing folder `path`, read-only
    // when asked. False, with the reason in `error`, when it could not (not
    // in a private namespace, no right to mount).
    bool mount(const QString& path, qint64 bytes, bool readOnly, QString* error);
    // The same file system made writable where it stands (a card's lock
    // switched off): still the same disk under the folder, where unmounting
    // it would leave the folder on the disk beneath.
    bool makeWritable(QString* error);
    void unmount();

    QString path() const { return m_path; }

    // Fills `folder` with a file of its own ("filler.bin") until about
    // `leave` bytes are free (the file system counts in pages); false when
    // the file could not be made.
    static bool fillLeaving(const QString& folder, qint64 leave);

private:
    QString m_path;
};

} // namespace lqtest
