#pragma once

#include "shell/uidialogbase.h"

#include <QString>

class CameraDialogLink;
class DslrDeviceBase;

// The artist, copyright and comment texts a camera writes into its
// pictures, opened from the camera screen's comment button. The texts, and
// for Nikon cameras the switches of the comment and the copyright, are read
// from the camera once when the dialog is made; saveComment() writes them
// back. Only Canon and Nikon cameras have these texts: for any other camera
// the dialog stays empty and saving writes nothing.
class ImageCommentDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QString artist READ artist WRITE setArtist NOTIFY artistChanged)
    Q_PROPERTY(QString copyright READ copyright WRITE setCopyright NOTIFY copyrightChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(bool hasArtist READ hasArtist WRITE setHasArtist NOTIFY hasArtistChanged)
    Q_PROPERTY(bool hasCopyright READ hasCopyright WRITE setHasCopyright NOTIFY hasCopyrightChanged)
    Q_PROPERTY(bool hasComment READ hasComment WRITE setHasComment NOTIFY hasCommentChanged)
    Q_PROPERTY(bool enableArtist READ enableArtist WRITE setEnableArtist NOTIFY enableArtistChanged)
    Q_PROPERTY(bool enableCopyright READ enableCopyright WRITE setEnableCopyright NOTIFY enableCopyrightChanged)
    Q_PROPERTY(bool enableComment READ enableComment WRITE setEnableComment NOTIFY enableCommentChanged)
    Q_PROPERTY(bool showEnableCopyright READ showEnableCopyright WRITE setShowEnableCopyright NOTIFY showEnableCopyrightChanged)
    Q_PROPERTY(bool showEnableComment READ showEnableComment WRITE setShowEnableComment NOTIFY showEnableCommentChanged)
    Q_PROPERTY(int artistLength READ artistLength WRITE setArtistLength NOTIFY artistLengthChanged)
    Q_PROPERTY(int copyrightLength READ copyrightLength WRITE setCopyrightLength NOTIFY copyrightLengthChanged)
    Q_PROPERTY(int commentLength READ commentLength WRITE setCommentLength NOTIFY commentLengthChanged)

public:
    static constexpr quint16 CanonVendorId = 0x04A9;
    static constexpr quint16 NikonVendorId = 0x04B0;
    // The text length of a camera that states none.
    static constexpr int DefaultLength = 255;

    // The parent is the window; the camera is the active one.
    explicit ImageCommentDialog(QObject* parent);
    // The same for a camera chosen by the caller (null: none).
    ImageCommentDialog(QObject* parent, DslrDeviceBase* device);
    ~ImageCommentDialog() override;

    // Null when the dialog has no camera or the camera went.
    DslrDeviceBase* device() const;

    QString artist() const { return m_artist; }
    QString copyright() const { return m_copyright; }
    QString comment() const { return m_comment; }
    bool hasArtist() const { return m_hasArtist; }
    bool hasCopyright() const { return m_hasCopyright; }
    bool hasComment() const { return m_hasComment; }
    bool enableArtist() const { return m_enableArtist; }
    bool enableCopyright() const { return m_enableCopyright; }
    bool enableComment() const { return m_enableComment; }
    bool showEnableCopyright() const { return m_showEnableCopyright; }
    bool showEnableComment() const { return m_showEnableComment; }
    int artistLength() const { return m_artistLength; }
    int copyrightLength() const { return m_copyrightLength; }
    int commentLength() const { return m_commentLength; }

    void setArtist(const QString& value);
    void setCopyright(const QString& value);
    void setComment(const QString& value);
    void setHasArtist(bool value);
    void setHasCopyright(bool value);
    void setHasComment(bool value);
    void setEnableArtist(bool value);
    void setEnableCopyright(bool value);
    void setEnableComment(bool value);
    void setShowEnableCopyright(bool value);
    void setShowEnableComment(bool value);
    void setArtistLength(int value);
    void setCopyrightLength(int value);
    void setCommentLength(int value);

    // Writes the texts (and a Nikon camera's switches) to the camera, each
    // queued to the camera's thread; the view closes the dialog after it.
    Q_INVOKABLE void saveComment();

Q_SIGNALS:
    void artistChanged();
    void copyrightChanged();
    void commentChanged();
    void hasArtistChanged();
    void hasCopyrightChanged();
    void hasCommentChanged();
    void enableArtistChanged();
    void enableCopyrightChanged();
    void enableCommentChanged();
    void showEnableCopyrightChanged();
    void showEnableCommentChanged();
    void artistLengthChanged();
    void copyrightLengthChanged();
    void commentLengthChanged();

private:
    // The property codes of one vendor's texts and switches (0: none).
    struct Codes
    {
        quint16 artist = 0;
        quint16 copyright = 0;
        quint16 comment = 0;
        quint16 commentSwitch = 0;
        quint16 copyrightSwitch = 0;
        int length = DefaultLength;
    };
    static Codes codesFor(quint16 vendorId);
    quint16 vendorId() const;
    void readCamera(DslrDeviceBase* device);
    QString cameraText(DslrDeviceBase* device, quint16 code) const;
    void write(DslrDeviceBase* device, quint16 code, const QVariant& value) const;

    template <typename T>
    void update(T& field, const T& value, void (ImageCommentDialog::*changed)());

    CameraDialogLink* const m_link;
    QString m_artist;
    QString m_copyright;
    QString m_comment;
    bool m_hasArtist = false;
    bool m_hasCopyright = false;
    bool m_hasComment = false;
    bool m_enableArtist = false;
    bool m_enableCopyright = false;
    bool m_enableComment = false;
    bool m_showEnableCopyright = false;
    bool m_showEnableComment = false;
    int m_artistLength = DefaultLength;
    int m_copyrightLength = DefaultLength;
    int m_commentLength = DefaultLength;
};
