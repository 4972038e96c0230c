#pragma once

#include "image/dslrimageprogress.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QUuid>

// One node of the image tree: the root, the local images folder and its
// sub-folders, a camera with its stores and History, a ".." entry, or an
// image/movie file (local or on a camera). A folder node is also the model of
// a folder view. The tree lives on the GUI thread and has no lock.
class DslrImageObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    Q_PROPERTY(QDateTime fileDate READ fileDate WRITE setFileDate NOTIFY fileDateChanged)
    Q_PROPERTY(QString fileExtension READ fileExtension WRITE setFileExtension NOTIFY fileExtensionChanged)
    Q_PROPERTY(QString fileNameWithoutExtension READ fileNameWithoutExtension WRITE setFileNameWithoutExtension NOTIFY fileNameWithoutExtensionChanged)
    Q_PROPERTY(QString thumbPath READ thumbPath NOTIFY thumbPathChanged)
    // No thumbnail could be made: the cell says so rather than staying black.
    Q_PROPERTY(bool thumbMissing READ thumbMissing NOTIFY thumbPathChanged)
    // A capture whose copy could not be saved on the computer: its card
    // says so in words, whatever its thumbnail shows.
    Q_PROPERTY(bool notSaved READ notSaved NOTIFY notSavedChanged)
    Q_PROPERTY(QQmlListProperty<DslrImageObject> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QQmlListProperty<DslrImageObject> filteredItems READ filteredItems NOTIFY filteredItemsChanged)
    Q_PROPERTY(bool isChecked READ isChecked WRITE setIsChecked NOTIFY isCheckedChanged)
    Q_PROPERTY(bool isLocked READ isLocked WRITE setIsLocked NOTIFY isLockedChanged)
    Q_PROPERTY(int imageFilter READ imageFilter WRITE setImageFilter NOTIFY imageFilterChanged)
    // Read-only views of plain fields, for QML bindings.
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionCountChanged)
    Q_PROPERTY(int imageObjectType READ imageObjectType NOTIFY imageObjectTypeChanged)
    Q_PROPERTY(int imageLocation READ imageLocation NOTIFY imageLocationChanged)
    Q_PROPERTY(bool hasParent READ hasParent NOTIFY hasParentChanged)
    Q_PROPERTY(DslrImageObject* parentFolder READ parentFolder NOTIFY parentFolderChanged)
    Q_PROPERTY(DslrImageProgress* progress READ progress CONSTANT)

public:
    enum ImageObjectType {
        OBJ_ROOT = 0,
        OBJ_LOCAL_FOLDER = 1,
        OBJ_CAMERA = 2,
        OBJ_STORE = 3,
        OBJ_HISTORY = 4,
        OBJ_FOLDER = 5,
        OBJ_PARENT_ENTRY = 6,
        OBJ_IMAGE = 7
    };
    Q_ENUM(ImageObjectType)

    enum ImageLocation { LOC_NONE = 0, LOC_LOCAL = 1, LOC_CAMERA = 2, LOC_HISTORY = 3 };
    Q_ENUM(ImageLocation)

    enum ImageFilter { FILTER_ALL = 0, FILTER_JPG = 1, FILTER_RAW = 2, FILTER_MOVIE = 3 };
    Q_ENUM(ImageFilter)

    enum SelectKind { SEL_NONE = -1, SEL_ALL = 0, SEL_JPG = 1, SEL_RAW = 2, SEL_MOVIE = 3, SEL_LOCKED = 4 };
    Q_ENUM(SelectKind)

    explicit DslrImageObject(QObject* parent = nullptr);
    ~DslrImageObject() override;

    // File kinds by lower-cased extension.
    static bool isJpgExtension(const QString& ext);
    static bool isRawExtension(const QString& ext);
    static bool isMovieExtension(const QString& ext);
    // The extensions a local folder lists.
    static bool isListedExtension(const QString& ext);

    // Properties
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& name);
    QDateTime fileDate() const { return m_fileDate; }
    void setFileDate(const QDateTime& date);
    QString fileExtension() const { return m_fileExtension; }
    void setFileExtension(const QString& ext);
    QString fileNameWithoutExtension() const { return m_fileNameWithoutExtension; }
    void setFileNameWithoutExtension(const QString& name);
    // The read may start a thumbnail job; "" until the thumbnail exists.
    QString thumbPath();
    // The computed cache path, without the side effect of a read.
    QString storedThumbPath() const { return m_thumbPath; }
    QQmlListProperty<DslrImageObject> items();
    QQmlListProperty<DslrImageObject> filteredItems();
    bool isChecked() const { return m_isChecked; }
    void setIsChecked(bool value);
    bool isLocked() const { return m_isLocked; }
    void setIsLocked(bool value);
    bool notSaved() const { return m_notSaved; }
    void setNotSaved(bool value);
    int imageFilter() const;
    void setImageFilter(int value);

    // Plain fields
    QUuid id() const { return m_id; }
    void setId(const QUuid& id);
    QUuid uniqueId() const { return m_uniqueId; }
    quint32 storeId() const { return m_storeId; }
    void setStoreId(quint32 storeId);
    quint32 objectId() const { return m_objectId; }
    void setObjectId(quint32 objectId);
    quint16 objectFormatCode() const { return m_objectFormatCode; }
    void setObjectFormatCode(quint16 code);
    int imageObjectType() const { return m_imageObjectType; }
    void setImageObjectType(int type);
    int imageLocation() const { return m_imageLocation; }
    void setImageLocation(int location);
    int selectionCount() const { return m_selectionCount; }
    void setSelectionCount(int count);
    DslrImageObject* parentFolder() const { return m_parentFolder; }
    void setParentFolder(DslrImageObject* parent);
    bool hasParent() const { return m_parentFolder != nullptr; }
    bool thumbPending() const { return m_thumbPending; }
    bool thumbMissing() const { return m_thumbMissing; }
    DslrImageProgress* progress() { return &m_progress; }

    Q_INVOKABLE bool isParentFolder() const { return m_imageObjectType == OBJ_PARENT_ENTRY; }
    Q_INVOKABLE void refresh();
    Q_INVOKABLE bool isJpg() const { return isJpgExtension(m_fileExtension); }
    Q_INVOKABLE bool isRaw() const { return isRawExtension(m_fileExtension); }
    Q_INVOKABLE bool isMovie() const { return isMovieExtension(m_fileExtension); }
    Q_INVOKABLE int index() const;
    bool isImage() const { return m_imageObjectType == OBJ_IMAGE; }
    // An object on a camera's card (in its store or its History), known by
    // the camera's handle; its name is the camera's, whatever its local copy
    // is called.
    bool standsForCameraObject() const;
    bool isSupportedFile() const { return isJpg() || isRaw() || isMovie(); }

    QList<DslrImageObject*> itemList() const { return m_children; }
    const QList<DslrImageObject*>& filteredList() const { return m_filteredList; }
    void notifyItemsChanged();
    void checkedItems(QList<DslrImageObject*>& out) const;

    // Selection
    void selectByKind(int kind);
    void clearSelection();
    void invertSelection();
    void toggleRange(DslrImageObject* anchor, DslrImageObject* target);

    // Navigation between the images of the parent folder (a ring).
    DslrImageObject* nextImageObject();
    DslrImageObject* previousImageObject();

    // Building blocks of the tree
    DslrImageObject* createChild(const QUuid& id, int type);
    DslrImageObject* addParentEntry();
    void clearChildren();
    void removeChild(DslrImageObject* child);
    void removeObject(quint32 objectId);
    DslrImageObject* findCamera(const QUuid& id);
    DslrImageObject* findStore(const QUuid& id, quint32 storeId);
    DslrImageObject* findObject(quint32 objectId) const;
    void updateThumbPath(const QString& folderName);
    // Shows the thumbnail file at `path`, made for this image elsewhere, when
    // the node has none of its own yet; views bound to thumbPath are told.
    void adoptThumbnail(const QString& path);
    // A picture whose file is on the computer and can be read, but that has
    // no thumbnail to show (none made yet, the camera gave none, an earlier
    // try failed): its thumbnail is made from the file, and views bound to
    // thumbPath are told.
    void thumbFromFileIfNone();
    // A thumbnail that failed for a cause that passes is asked for again:
    // views bound to thumbPath are told, and their next read starts a job.
    void retryThumb();
    // The thumbnail failed for a cause that passes and waits to be asked
    // again; meanwhile the cell shows neither a thumbnail nor "No preview".
    bool thumbWaitsForRetry() const { return m_thumbRetry; }
    void sortByDate();
    void buildFilteredList(QList<DslrImageObject*>& out) const;
    void scanFolder();

    // Operations the image manager builds the tree with
    DslrImageObject* addLocalFolderNode(const QUuid& id, const QString& path);
    DslrImageObject* addCameraNode(const QUuid& id, const QString& name);
    DslrImageObject* addStoreNode(quint32 storeId, const QString& name);
    DslrImageObject* addStoreObject(quint32 objectId, quint16 objectFormatCode, const QString& name,
                                    const QDateTime& fileDate, bool locked);
    void updateObjectNode(quint32 objectId, quint16 objectFormatCode, const QString& name,
                          const QDateTime& fileDate, bool locked);
    DslrImageObject* addHistoryImage(const QString& path, const QDateTime& fileDate,
                                     const QUuid& localImagesId);
    // A capture that could not be saved, by its name only: marked not saved,
    // with no file and no thumbnail to be made.
    DslrImageObject* addNotSavedHistoryImage(const QString& name, const QDateTime& fileDate);
    // Adds a camera object under this store or History node and announces it.
    DslrImageObject* addNewImageObject(quint32 storeId, quint32 objectId, quint16 objectFormatCode,
                                       const QString& name, const QDateTime& fileDate, bool locked);
    const QHash<QUuid, DslrImageObject*>& cameraTable() const { return m_cameraTable; }
    const QHash<quint32, DslrImageObject*>& storeTable() const { return m_storeTable; }
    const QHash<quint32, DslrImageObject*>& objectTable() const { return m_objectTable; }

public Q_SLOTS:
    void onThumbLoadFinished(bool ok, bool passing = false);

Q_SIGNALS:
    void filePathChanged();
    void fileNameChanged();
    void fileDateChanged();
    void fileExtensionChanged();
    void fileNameWithoutExtensionChanged();
    void thumbPathChanged();
    void itemsChanged();
    void filteredItemsChanged();
    void isCheckedChanged();
    void isLockedChanged();
    void notSavedChanged();
    void imageFilterChanged();
    void idChanged();
    void storeIdChanged();
    void objectIdChanged();
    void objectFormatCodeChanged();
    void imageObjectTypeChanged();
    void imageLocationChanged();
    void selectionCountChanged();
    void parentFolderChanged();
    void hasParentChanged();
    void imageAdded(DslrImageObject* image);

private:
    DslrImageObject* root();
    const DslrImageObject* root() const;
    QList<DslrImageObject*> shownSiblings() const;
    bool canMakeThumbFromFile() const;
    DslrImageObject* stepImage(int direction);
    static DslrImageObject* listAt(QQmlListProperty<DslrImageObject>* list, int index);
    static int listCount(QQmlListProperty<DslrImageObject>* list);
    static DslrImageObject* filteredAt(QQmlListProperty<DslrImageObject>* list, int index);
    static int filteredCount(QQmlListProperty<DslrImageObject>* list);

    QString m_filePath;
    QString m_fileName;
    QString m_fileExtension;
    QString m_fileNameWithoutExtension;
    QString m_thumbPath;
    QDateTime m_fileDate;
    // When the node joined its folder: of two pictures with the same date
    // (a camera stamps to the second, a burst shares one) the later comes first.
    quint64 m_addedOrder = 0;
    bool m_isChecked = false;
    bool m_thumbPending = false;
    // thumbPath names a file made elsewhere (adoptThumbnail), not by a job.
    bool m_thumbAdopted = false;
    // The thumbnail job under way reads the picture's file, not the camera.
    bool m_thumbJobFromFile = false;
    // Where a History picture saved whole keeps its thumbnail (the local
    // images' cache); empty for the others.
    QString m_historyThumbFolder;
    bool m_thumbMissing = false;
    // The last job failed for a cause that passes (ThumbRetries asks again).
    bool m_thumbRetry = false;
    bool m_isLocked = false;
    bool m_notSaved = false;
    QUuid m_id;
    QUuid m_uniqueId;
    quint32 m_storeId = 0;
    quint32 m_objectId = 0;
    quint16 m_objectFormatCode = 0;
    int m_selectionCount = 0;
    int m_imageObjectType = OBJ_ROOT;
    int m_imageLocation = LOC_NONE;
    int m_imageFilter = FILTER_ALL;
    DslrImageObject* m_parentFolder = nullptr;
    QList<DslrImageObject*> m_children;
    QList<DslrImageObject*> m_filteredList;
    QHash<QUuid, DslrImageObject*> m_cameraTable;
    QHash<quint32, DslrImageObject*> m_storeTable;
    QHash<quint32, DslrImageObject*> m_objectTable;
    DslrImageProgress m_progress;
};
