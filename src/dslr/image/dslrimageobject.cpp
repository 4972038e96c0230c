/*
 * Holds the nodes of the image tree, in which one class stands for the root, cameras, stores,
 * folders, pictures and the ".." entries, told apart by m_imageObjectType and m_imageLocation.
 * Nodes come from createChild, and the building blocks at the end also enter cameras, stores and
 * camera objects in lookup tables that must stay in step with m_children. Views read the children
 * through items or filteredItems and a picture's thumbnail through thumbPath, which queues a job
 * when no file is there; onThumbLoadFinished then signals a change so that the views read again.
 * The image filter is kept at the root and shared by the whole tree. The tree has no lock, so it
 * belongs to one thread, and setIsChecked re-posts itself there when called from another.
 */
#include "image/dslrimageobject.h"

#include "device/dslrdevicebase.h"
#include "image/dslrimagemanager.h"
#include "image/dslrthumb.h"
#include "image/localfolderlisting.h"
#include "core/dslrsettings.h"
#include "core/nativepath.h"
#include "core/singleton.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace {

// Extension of a file name: the text after the last ".", lower-cased and
// trimmed; the whole name when there is no ".".
QString extensionOf(const QString& name)
{
    // Without a dot lastIndexOf gives -1, so mid starts at 0 and returns the whole name;
    // "DSC_1.NEF" gives "nef".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return name.mid(dot + 1).toLower().trimmed();
}

} // namespace

// Nodes below a camera all share its m_id, so m_uniqueId is what tells one node from another;
// thumbnail jobs are given both.
DslrImageObject::DslrImageObject(QObject* parent)
    : QObject(parent)
    , m_uniqueId(QUuid::createUuid())
{
}

DslrImageObject::~DslrImageObject() = default;

// The extension tests compare exactly, so they need a lower-case extension without its dot, as
// extensionOf returns it.
bool DslrImageObject::isJpgExtension(const QString& ext)
{
    return ext == QLatin1String("jpg");
}

bool DslrImageObject::isRawExtension(const QString& ext)
{
    return ext == QLatin1String("nef") || ext == QLatin1String("cr2") || ext == QLatin1String("arw")
        || ext == QLatin1String("rw2");
}

bool DslrImageObject::isMovieExtension(const QString& ext)
{
    return ext == QLatin1String("mov") || ext == QLatin1String("avi") || ext == QLatin1String("mp4")
        || ext == QLatin1String("mkv") || ext == QLatin1String("mpg") || ext == QLatin1String("m4v");
}

// Decides which files scanFolder turns into nodes; a file that fails all three tests gets no node
// at all.
bool DslrImageObject::isListedExtension(const QString& ext)
{
    return isJpgExtension(ext) || isRawExtension(ext) || isMovieExtension(ext);
}

// ---------------------------------------------------------------- properties

void DslrImageObject::setFilePath(const QString& path)
{
    if (path == m_filePath)
        return;
    // A folder that moves starts over; its content is listed on refresh.
    if (!m_filePath.isEmpty() && !isImage() && !m_children.isEmpty())
        clearChildren();
    // Stored before the name is set, because setFileName leads to updateThumbPath, which looks at
    // m_filePath to choose the cache key.
    m_filePath = path;
    emit filePathChanged();
    if (!path.isEmpty()) {
        // A camera object keeps the name and the date the camera gave it:
        // its local copy may have had to take another name (the camera,
        // restarted, numbered from 1 again), which is the copy's, shown by
        // the local folder's entry. A byte of the path's name that does not
        // decode is shown as U+FFFD; the path itself keeps it.
        if (!standsForCameraObject()) {
            setFileName(nativepath::displayName(QFileInfo(path).fileName()));
            // Two names that differ only in such bytes read alike: the
            // thumbnail follows the path's name.
            if (nativepath::hasRawBytes(path))
                updateThumbPath(m_id.toString());
        }
        // Nodes of a camera or its History keep the date their creator gives them; for the others
        // the file's own time is read.
        if (m_imageLocation != LOC_CAMERA && m_imageLocation != LOC_HISTORY)
            setFileDate(nativepath::lastModified(path));
        // A folder's ".." goes in as soon as it has a path, so there is a way back up even before
        // its content is listed.
        if (!isImage() && m_parentFolder)
            addParentEntry();
    } else {
        setFileName(QString());
    }
}

// Object id 0 means no camera object: a History node made from a local file has none, so its name
// may follow its path.
bool DslrImageObject::standsForCameraObject() const
{
    return m_objectId != 0 && (m_imageLocation == LOC_CAMERA || m_imageLocation == LOC_HISTORY);
}

// The type and the id must be set before the name, since both the split into name and extension
// and the thumbnail path depend on them; createChild sees to that.
void DslrImageObject::setFileName(const QString& name)
{
    if (name == m_fileName)
        return;
    m_fileName = name;
    emit fileNameChanged();
    if (isImage() && !name.isEmpty()) {
        // Only the last dot counts: "a.b.JPG" splits into "a.b" and "jpg". Without a dot both
        // parts are made from the whole name.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        setFileExtension(extensionOf(name));
        setFileNameWithoutExtension((dot < 0 ? name : name.left(dot)).trimmed());
    } else {
        setFileExtension(QString());
        setFileNameWithoutExtension(QString());
    }
    // The cache path is built from the name, so a renamed picture must get a new one; this also
    // drops the outcome of earlier thumbnail attempts.
    updateThumbPath(m_id.toString());
}

void DslrImageObject::setFileDate(const QDateTime& date)
{
    // Validity is compared as well, so that an invalid date is not taken for a valid one that
    // happens to compare equal.
    if (date == m_fileDate && date.isValid() == m_fileDate.isValid())
        return;
    m_fileDate = date;
    emit fileDateChanged();
}

void DslrImageObject::setFileExtension(const QString& ext)
{
    if (ext == m_fileExtension)
        return;
    m_fileExtension = ext;
    emit fileExtensionChanged();
}

void DslrImageObject::setFileNameWithoutExtension(const QString& name)
{
    if (name == m_fileNameWithoutExtension)
        return;
    m_fileNameWithoutExtension = name;
    emit fileNameWithoutExtensionChanged();
}

// A getter with a side effect: it returns the path when the file exists, and otherwise queues a
// job and returns an empty string. The view learns of the result by thumbPathChanged and reads
// again. An empty m_thumbPath means there is nothing to ask for, and m_thumbPending keeps repeated
// reads from queuing a second job.
QString DslrImageObject::thumbPath()
{
    if (m_thumbPath.isEmpty() || !isImage() || m_thumbPending)
        return QString();
    if (QFileInfo::exists(m_thumbPath))
        return m_thumbPath;
    // Asked again in a later round, not at every read of a view.
    if (m_thumbRetry)
        return QString();

    DslrThumb* job = nullptr;
    // A camera picture already on the computer has its thumbnail made from
    // the copy, never asked of the camera again.
    m_thumbJobFromFile = m_imageLocation == LOC_LOCAL || !m_filePath.isEmpty();
    // The choice is remembered in m_thumbJobFromFile, because a failed camera job may still be
    // followed by one from the file, while a failed file job may not.
    if (m_thumbJobFromFile)
        job = DslrThumb::createLocalJob(m_id, m_uniqueId, m_filePath, m_thumbPath);
    else
        job = DslrThumb::createCameraJob(m_id, m_uniqueId, m_thumbPath, m_objectId, m_objectFormatCode, m_fileName);
    m_thumbPending = true;
    // Connected before the job is handed over, since the loader's thread could otherwise finish it
    // before anyone listens.
    connect(job, &DslrThumb::thumbLoadFinished, this, &DslrImageObject::onThumbLoadFinished);
    DslrImageManager::instance()->enqueueThumb(job);
    return QString();
}

// Takes the result of the job queued by thumbPath. `passing` says that a failure may go away by
// itself. A failure ends in one of three ways: another job from the local copy, a later retry, or
// the picture being marked as having no thumbnail.
void DslrImageObject::onThumbLoadFinished(bool ok, bool passing)
{
    m_thumbPending = false;
    // The camera had none to give, but the picture is on the computer by
    // now: its thumbnail is made from the file instead.
    if (!ok && !m_thumbAdopted && !m_thumbJobFromFile && canMakeThumbFromFile()) {
        // m_thumbPath is kept, so a view that reads thumbPath now queues a job from the file. This
        // can't go round in circles, because m_thumbJobFromFile is then true and a second failure
        // goes on to the cases below.
        emit thumbPathChanged();
        return;
    }
    // Not this time (a slow or cut link, a busy camera, a reader past its
    // time): no "No preview" for a picture that may well have one; it is
    // asked again later.
    if (!ok && passing && !m_thumbAdopted && !QFileInfo::exists(m_thumbPath)) {
        // Set before the signal: a view reads thumbPath at once, and without the flag that read
        // would queue the same job again straight away.
        m_thumbRetry = true;
        m_thumbMissing = false;
        if (DslrImageManager* manager = SingletonHolder<DslrImageManager>::peek())
            manager->retryThumbLater(this);
        emit thumbPathChanged();
        return;
    }
    if (ok) {
        if (DslrImageManager* manager = SingletonHolder<DslrImageManager>::peek())
            manager->thumbMade();
    }
    // A thumbnail only counts when its file is there: a job that claims
    // success without a file would otherwise be queued again on every read.
    // A thumbnail adopted while the job ran stays, whatever the job says.
    if ((!ok && !m_thumbAdopted) || !QFileInfo::exists(m_thumbPath)) {
        // With the path empty thumbPath returns early, so no more jobs are queued until
        // updateThumbPath or adoptThumbnail sets a path again.
        m_thumbPath.clear();
        m_thumbMissing = true;
    }
    emit thumbPathChanged();
}

QQmlListProperty<DslrImageObject> DslrImageObject::items()
{
    // New children are appended as they are reported, so the order by date is made when the list
    // is read. Local folders keep the order of their listing.
    if (m_imageLocation == LOC_CAMERA || m_imageLocation == LOC_HISTORY)
        sortByDate();
    // Only the count and at functions are given, so QML can read the list but not change it.
    return QQmlListProperty<DslrImageObject>(this, nullptr, &DslrImageObject::listCount,
                                             &DslrImageObject::listAt);
}

QQmlListProperty<DslrImageObject> DslrImageObject::filteredItems()
{
    if (m_imageLocation == LOC_CAMERA || m_imageLocation == LOC_HISTORY)
        sortByDate();
    if (imageFilter() == FILTER_ALL)
        return QQmlListProperty<DslrImageObject>(this, nullptr, &DslrImageObject::listCount,
                                                 &DslrImageObject::listAt);
    // Rebuilt at each read under a filter. filteredCount, filteredAt and index() use this same
    // list, so they reflect the last read made here.
    buildFilteredList(m_filteredList);
    return QQmlListProperty<DslrImageObject>(this, nullptr, &DslrImageObject::filteredCount,
                                             &DslrImageObject::filteredAt);
}

int DslrImageObject::listCount(QQmlListProperty<DslrImageObject>* list)
{
    return static_cast<DslrImageObject*>(list->object)->m_children.size();
}

DslrImageObject* DslrImageObject::listAt(QQmlListProperty<DslrImageObject>* list, int index)
{
    const auto& children = static_cast<DslrImageObject*>(list->object)->m_children;
    // An index outside the list gives null instead of an assertion, as a view may still ask for a
    // row that has gone.
    return index >= 0 && index < children.size() ? children.at(index) : nullptr;
}

int DslrImageObject::filteredCount(QQmlListProperty<DslrImageObject>* list)
{
    return static_cast<DslrImageObject*>(list->object)->m_filteredList.size();
}

DslrImageObject* DslrImageObject::filteredAt(QQmlListProperty<DslrImageObject>* list, int index)
{
    const auto& items = static_cast<DslrImageObject*>(list->object)->m_filteredList;
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

void DslrImageObject::setIsChecked(bool value)
{
    // The gallery's bulk jobs check and uncheck images from a pool thread;
    // the tree has no lock, so such a change is carried out on the tree's
    // own thread, in the order it was asked for.
    if (QThread::currentThread() != thread()) {
        QPointer<DslrImageObject> self(this);
        QMetaObject::invokeMethod(this, [self, value]() {
            if (self)
                self->setIsChecked(value);
        }, Qt::QueuedConnection);
        return;
    }
    if (value == m_isChecked)
        return;
    m_isChecked = value;
    emit isCheckedChanged();
    // The parent's count moves by one for each real change, which is why an unchanged value must
    // return early above: with 2 checked, checking a third gives 3, and checking it again leaves
    // 3.
    if (m_parentFolder)
        m_parentFolder->setSelectionCount(m_parentFolder->m_selectionCount + (value ? 1 : -1));
}

void DslrImageObject::setIsLocked(bool value)
{
    if (value == m_isLocked)
        return;
    m_isLocked = value;
    emit isLockedChanged();
}

void DslrImageObject::setNotSaved(bool value)
{
    if (value == m_notSaved)
        return;
    m_notSaved = value;
    emit notSavedChanged();
}

int DslrImageObject::imageFilter() const
{
    // Each node asks the root, so a filter set on one folder holds for the others too.
    return root()->m_imageFilter;
}

void DslrImageObject::setImageFilter(int value)
{
    DslrImageObject* top = root();
    if (top->m_imageFilter == value)
        return;
    top->m_imageFilter = value;
    emit imageFilterChanged();
    emit filteredItemsChanged();
}

// ---------------------------------------------------------------- plain fields

void DslrImageObject::setId(const QUuid& id)
{
    // This and the setters below store and signal a real change and do nothing more. Neither the
    // parent's lookup tables nor the thumbnail path follow, so an id has to be set before the name
    // and before the node is entered in a table.
    if (id == m_id)
        return;
    m_id = id;
    emit idChanged();
}

void DslrImageObject::setStoreId(quint32 storeId)
{
    if (storeId == m_storeId)
        return;
    m_storeId = storeId;
    emit storeIdChanged();
}

void DslrImageObject::setObjectId(quint32 objectId)
{
    if (objectId == m_objectId)
        return;
    m_objectId = objectId;
    emit objectIdChanged();
}

void DslrImageObject::setObjectFormatCode(quint16 code)
{
    if (code == m_objectFormatCode)
        return;
    m_objectFormatCode = code;
    emit objectFormatCodeChanged();
}

void DslrImageObject::setImageObjectType(int type)
{
    if (type == m_imageObjectType)
        return;
    m_imageObjectType = type;
    emit imageObjectTypeChanged();
}

void DslrImageObject::setImageLocation(int location)
{
    if (location == m_imageLocation)
        return;
    m_imageLocation = location;
    emit imageLocationChanged();
}

void DslrImageObject::setSelectionCount(int count)
{
    if (count == m_selectionCount)
        return;
    m_selectionCount = count;
    emit selectionCountChanged();
}

void DslrImageObject::setParentFolder(DslrImageObject* parent)
{
    // This link, not the QObject parent, is what root(), the navigation and the selection count
    // follow; createChild sets both to the same node.
    if (parent == m_parentFolder)
        return;
    m_parentFolder = parent;
    emit parentFolderChanged();
    emit hasParentChanged();
}

// ---------------------------------------------------------------- tree

DslrImageObject* DslrImageObject::root()
{
    // A node without a parent is its own root, so the result is never null.
    DslrImageObject* node = this;
    while (node->m_parentFolder)
        node = node->m_parentFolder;
    return node;
}

const DslrImageObject* DslrImageObject::root() const
{
    const DslrImageObject* node = this;
    while (node->m_parentFolder)
        node = node->m_parentFolder;
    return node;
}

// Makes a node owned by this one and appends it, without entering it in a lookup table and without
// a list signal; both are left to the caller.
DslrImageObject* DslrImageObject::createChild(const QUuid& id, int type)
{
    // One counter for all nodes, so that a later node has a higher number whatever its parent;
    // sortByDate settles equal dates with it.
    static std::atomic<quint64> added{0};
    auto* child = new DslrImageObject(this);
    child->m_addedOrder = ++added;
    child->setParentFolder(this);
    child->setId(id);
    child->setImageObjectType(type);
    // Copied once, so a later change of this node's location does not reach children already made.
    // Callers therefore set a folder's location before they add anything to it.
    child->setImageLocation(m_imageLocation);
    m_children.append(child);
    return child;
}

// Has to be called while the folder has no other children: sortByDate leaves a ".." in its place
// only when it is the first child.
DslrImageObject* DslrImageObject::addParentEntry()
{
    DslrImageObject* entry = createChild(m_id, OBJ_PARENT_ENTRY);
    entry->setFileName(QStringLiteral(".."));
    return entry;
}

void DslrImageObject::clearChildren()
{
    // Deleted later, not at once, because a view or a running signal handler may still hold the
    // node. No list signal is sent here.
    while (!m_children.isEmpty())
        m_children.takeFirst()->deleteLater();
    m_filteredList.clear();
    m_cameraTable.clear();
    m_storeTable.clear();
    // The object table goes too: it would otherwise keep pointers to nodes
    // that are about to be deleted.
    m_objectTable.clear();
    // The checked children are gone with the rest, so the count starts again from zero.
    setSelectionCount(0);
}

void DslrImageObject::removeChild(DslrImageObject* child)
{
    if (!child || !m_children.contains(child))
        return;
    // Each table entry is removed only if it points to this very child. Other children carry ids
    // as well: a camera's History or ".." has a store id that may equal a real store's key, and
    // removing it must not make that store impossible to find. Null and nodes of another parent
    // have been turned away above.
    if (m_cameraTable.value(child->m_id) == child)
        m_cameraTable.remove(child->m_id);
    if (m_storeTable.value(child->m_storeId) == child)
        m_storeTable.remove(child->m_storeId);
    if (m_objectTable.value(child->m_objectId) == child)
        m_objectTable.remove(child->m_objectId);
    m_children.removeAll(child);
    m_filteredList.removeAll(child);
    child->deleteLater();
}

void DslrImageObject::removeObject(quint32 objectId)
{
    if (DslrImageObject* node = m_objectTable.value(objectId))
        removeChild(node);
}

DslrImageObject* DslrImageObject::findCamera(const QUuid& id)
{
    // An unknown id gives the root, not null. The building blocks check the node's type first, so
    // calling one meant for a camera on that fallback changes nothing.
    DslrImageObject* top = root();
    return top->m_cameraTable.value(id, top);
}

DslrImageObject* DslrImageObject::findStore(const QUuid& id, quint32 storeId)
{
    DslrImageObject* camera = findCamera(id);
    // Falls back to the camera for an unknown store, and to the root when the camera is unknown
    // too, as the root has no stores. Callers that need a store must check the type.
    return camera->m_storeTable.value(storeId, camera);
}

DslrImageObject* DslrImageObject::findObject(quint32 objectId) const
{
    // Looks only among this node's own objects and, unlike findCamera and findStore, gives null
    // when there is none.
    return m_objectTable.value(objectId, nullptr);
}

void DslrImageObject::updateThumbPath(const QString& folderName)
{
    if (!isImage())
        return;
    // The cache is keyed by the name; a shown name that stands for bytes
    // which do not decode would be shared by every name differing only in
    // them, so the key is then the path's name, which keeps them.
    const QString key = nativepath::hasRawBytes(m_filePath) && !standsForCameraObject()
        ? QFileInfo(m_filePath).fileName()
        : m_fileName;
    const QString path = DslrThumb::cachePath(folderName, key);
    if (!path.isEmpty()) {
        // The flags describe what became of the former path, so they are reset with it.
        // m_thumbPending is left alone, since a job already queued will still report. If no cache
        // path could be had, everything stays as it was.
        m_thumbPath = path;
        m_thumbAdopted = false;
        m_thumbMissing = false;
        m_thumbRetry = false;
    }
}

// A file of zero bytes counts as no picture, so no job is spent on a copy without content.
bool DslrImageObject::canMakeThumbFromFile() const
{
    if (!isImage() || m_filePath.isEmpty())
        return false;
    const QFileInfo file(m_filePath);
    return file.isFile() && file.isReadable() && file.size() > 0;
}

void DslrImageObject::thumbFromFileIfNone()
{
    // While a job runs nothing is done here: should a camera job fail, onThumbLoadFinished turns
    // to the file by itself.
    if (m_thumbPending || !canMakeThumbFromFile())
        return;
    if (!m_thumbPath.isEmpty() && !m_thumbMissing && QFileInfo::exists(m_thumbPath))
        return;
    // A thumbnail that could not be had before (the camera gave none, the
    // job failed) gets a new chance from the file; the next read of
    // thumbPath, by a view told here, makes it.
    if (m_thumbPath.isEmpty() || m_thumbMissing)
        updateThumbPath(m_imageLocation == LOC_HISTORY && m_objectId == 0 && !m_historyThumbFolder.isEmpty()
                            ? m_historyThumbFolder
                            : m_id.toString());
    // Still empty when updateThumbPath was given no cache path; there would be nowhere to put a
    // thumbnail.
    if (m_thumbPath.isEmpty())
        return;
    m_thumbMissing = false;
    m_thumbRetry = false;
    emit thumbPathChanged();
}

void DslrImageObject::retryThumb()
{
    // Clears the flag that holds thumbPath back; the job itself is queued by the next read. A
    // picture not waiting for a retry is left alone, so a late call does no harm.
    if (!m_thumbRetry)
        return;
    m_thumbRetry = false;
    emit thumbPathChanged();
}

void DslrImageObject::adoptThumbnail(const QString& path)
{
    if (!isImage() || path.isEmpty() || path == m_thumbPath || !QFileInfo::exists(path))
        return;
    // A thumbnail already there is kept. While a job is running this test is passed over, so the
    // adopted one replaces whatever the job was to make.
    if (!m_thumbPending && !m_thumbPath.isEmpty() && QFileInfo::exists(m_thumbPath))
        return;
    m_thumbPath = path;
    // Tells onThumbLoadFinished to keep this path even if the running job fails. Until that job
    // ends thumbPath still returns an empty string, and the job's own signal then brings the
    // thumbnail into view.
    m_thumbAdopted = true;
    m_thumbMissing = false;
    m_thumbRetry = false;
    emit thumbPathChanged();
}

void DslrImageObject::sortByDate()
{
    if (m_children.size() < 2)
        return;
    // The ".." entry is left out of the sort so that it stays on top.
    const bool keepParent = m_children.first()->isParentFolder();
    auto first = m_children.begin() + (keepParent ? 1 : 0);
    std::sort(first, m_children.end(), [](const DslrImageObject* a, const DslrImageObject* b) {
        // Invalid dates (stores, History) sort last and compare equal.
        if (a->m_fileDate.isValid() != b->m_fileDate.isValid())
            return a->m_fileDate.isValid();
        if (a->m_fileDate != b->m_fileDate)
            return a->m_fileDate > b->m_fileDate;
        // Newest first, and for equal dates the node added last. Of two shots with the same time
        // added as numbers 7 and 8, number 8 comes first. As the numbers differ, the order is the
        // same at every sort.
        return a->m_addedOrder > b->m_addedOrder;
    });
}

// Folders and the ".." entry pass every filter, so the user can still move through the tree. For
// FILTER_ALL the result is left empty, and callers use m_children instead.
void DslrImageObject::buildFilteredList(QList<DslrImageObject*>& out) const
{
    out.clear();
    const int filter = imageFilter();
    if (filter == FILTER_ALL)
        return;
    for (DslrImageObject* child : m_children) {
        if (!child->isImage()) {
            out.append(child);
            continue;
        }
        bool shown = false;
        switch (filter) {
        case FILTER_JPG: shown = child->isJpg(); break;
        case FILTER_RAW: shown = child->isRaw(); break;
        case FILTER_MOVIE: shown = child->isMovie(); break;
        default: break;
        }
        if (shown)
            out.append(child);
    }
}

// addStoreNode, addStoreObject and updateObjectNode send no list signal, so one call here can
// announce a whole batch of them.
void DslrImageObject::notifyItemsChanged()
{
    emit itemsChanged();
    emit filteredItemsChanged();
}

void DslrImageObject::checkedItems(QList<DslrImageObject*>& out) const
{
    // Goes through all children whatever the filter, so a checked picture that the filter hides is
    // included.
    out.clear();
    for (DslrImageObject* child : m_children) {
        if (child->m_isChecked)
            out.append(child);
    }
}

int DslrImageObject::index() const
{
    if (!m_parentFolder)
        return -1;
    // Under a filter this is the position in the list filteredItems last built; a node not in it
    // gives -1, like a node without a parent.
    const QList<DslrImageObject*>& shown = imageFilter() == FILTER_ALL ? m_parentFolder->m_children
                                                                     : m_parentFolder->m_filteredList;
    return shown.indexOf(const_cast<DslrImageObject*>(this));
}

// ---------------------------------------------------------------- navigation

QList<DslrImageObject*> DslrImageObject::shownSiblings() const
{
    // Needs a parent, which stepImage checks first. The filtered list is built afresh in a local
    // one, so the list the views are reading is not disturbed.
    QList<DslrImageObject*> shown;
    if (imageFilter() != FILTER_ALL)
        m_parentFolder->buildFilteredList(shown);
    else
        shown = m_parentFolder->m_children;
    return shown;
}

// Finds the nearest picture in the given direction (1 or -1) among the shown siblings, going round
// at the ends and passing over folders. It returns this node when there is no other picture, no
// parent, or when the filter hides this node.
DslrImageObject* DslrImageObject::stepImage(int direction)
{
    if (!m_parentFolder)
        return this;
    const QList<DslrImageObject*> shown = shownSiblings();
    const int p = shown.indexOf(this);
    if (p < 0)
        return this;
    const int n = shown.size();
    // With "..", A, B, C and this node being C, p is 3 and n is 4: i becomes 4, wraps to 0, passes
    // over ".." and stops at A.
    int i = p + direction;
    // At most n steps: every entry is visited once before coming back to p.
    for (int steps = 0; steps < n; ++steps) {
        if (i >= n)
            i = 0;
        if (i < 0)
            i = n - 1;
        if (i == p)
            return this;
        if (shown.at(i)->isImage())
            return shown.at(i);
        i += direction;
    }
    return this;
}

DslrImageObject* DslrImageObject::nextImageObject()
{
    return stepImage(1);
}

DslrImageObject* DslrImageObject::previousImageObject()
{
    return stepImage(-1);
}

// ---------------------------------------------------------------- selection

void DslrImageObject::selectByKind(int kind)
{
    // Sets every picture to match the kind or not, so it replaces the former selection instead of
    // adding to it. The filter plays no part: hidden pictures change too. SEL_NONE and unknown
    // kinds uncheck all pictures.
    for (DslrImageObject* child : m_children) {
        if (!child->isImage())
            continue;
        bool value = false;
        switch (kind) {
        case SEL_ALL: value = true; break;
        case SEL_JPG: value = child->isJpg(); break;
        case SEL_RAW: value = child->isRaw(); break;
        case SEL_MOVIE: value = child->isMovie(); break;
        case SEL_LOCKED: value = child->isLocked(); break;
        default: break;
        }
        child->setIsChecked(value);
    }
}

void DslrImageObject::clearSelection()
{
    selectByKind(SEL_NONE);
}

void DslrImageObject::invertSelection()
{
    // Works on the shown pictures, so those hidden by the filter keep their state, unlike in
    // selectByKind.
    QList<DslrImageObject*> shown;
    if (imageFilter() != FILTER_ALL)
        buildFilteredList(shown);
    else
        shown = m_children;
    for (DslrImageObject* child : shown) {
        if (child->isImage())
            child->setIsChecked(!child->isChecked());
    }
}

void DslrImageObject::toggleRange(DslrImageObject* anchor, DslrImageObject* target)
{
    if (!anchor || !target || anchor->m_parentFolder != this || target->m_parentFolder != this)
        return;
    QList<DslrImageObject*> shown;
    if (imageFilter() != FILTER_ALL)
        buildFilteredList(shown);
    else
        shown = m_children;
    const int a = shown.indexOf(anchor);
    const int b = shown.indexOf(target);
    if (a < 0 || b < 0)
        return;
    // The anchor is left out, as its own click has its own effect, and the target is included.
    // From 2 to 5 the entries 3 to 5 change, from 5 to 2 the entries 2 to 4, and with both at the
    // same place none.
    const int from = a <= b ? a + 1 : b;
    const int to = a <= b ? b : a - 1;
    for (int i = from; i <= to; ++i)
        shown.at(i)->setIsChecked(!shown.at(i)->isChecked());
}

// ---------------------------------------------------------------- local scan

void DslrImageObject::scanFolder()
{
    // Appends to the children without clearing them, so refresh empties the folder first.
    // Sub-folders only get a node here; their content is read when they are refreshed themselves.
    if (m_imageLocation != LOC_LOCAL || m_filePath.isEmpty() || !nativepath::isDir(m_filePath))
        return;
    const QString thumbsFolder = QDir(DslrSettings::instance()->thumbsFolder()).absolutePath();
    // Listed by the names' bytes: a name copied from another system that is
    // no UTF-8 is shown too, and opens, since its path keeps its bytes.
    const QVector<LocalFolderEntry> entries = localfolderlisting::list(m_filePath);
    for (const LocalFolderEntry& entry : entries) {
        DslrImageObject* child = nullptr;
        if (!entry.isDir) {
            // The text after the last "/" is cut out first, so that a dot in a folder's name is
            // not taken for the start of an extension: "/a.b/notes" gives "notes", not "b/notes".
            if (!isListedExtension(extensionOf(entry.path.mid(entry.path.lastIndexOf(QLatin1Char('/')) + 1))))
                continue;
            child = createChild(m_id, OBJ_IMAGE);
        } else {
            // The thumbnail cache may lie inside the folder shown; its pictures are not the
            // user's, so it gets no node.
            if (entry.path == thumbsFolder)
                continue;
            child = createChild(m_id, OBJ_FOLDER);
        }
        child->setFilePath(entry.path);
        child->updateThumbPath(child->m_id.toString());
    }
}

void DslrImageObject::refresh()
{
    // Thumbnails that failed for a passing cause are asked again, whatever
    // is refreshed.
    if (DslrImageManager* manager = SingletonHolder<DslrImageManager>::peek())
        manager->retryThumbsNow();
    if (m_imageLocation == LOC_LOCAL
        && (m_imageObjectType == OBJ_LOCAL_FOLDER || m_imageObjectType == OBJ_FOLDER)) {
        // The order matters: the old nodes go, then ".." is added so that it comes first, since
        // local lists are not sorted afterwards.
        clearChildren();
        addParentEntry();
        scanFolder();
        // Sent once the new list is complete. The old nodes still wait for their deletion, so
        // views can let go of them first.
        emit itemsChanged();
        emit filteredItemsChanged();
        return;
    }
    if (m_imageLocation == LOC_CAMERA && m_imageObjectType == OBJ_STORE) {
        // The camera lists the store again on its own thread and reports the
        // objects back through the image manager.
        if (DslrDeviceBase* device = DslrImageManager::findDevice(m_id))
            device->refreshObjList(this);
    }
}

// ---------------------------------------------------------------- manager's building blocks

DslrImageObject* DslrImageObject::addLocalFolderNode(const QUuid& id, const QString& path)
{
    // Only the root takes such a node, and an id already in the table is refused with null. The
    // table is shared with the cameras, so findCamera finds this node as well.
    if (m_imageObjectType != OBJ_ROOT || id.isNull() || m_cameraTable.contains(id))
        return nullptr;
    DslrImageObject* node = createChild(id, OBJ_LOCAL_FOLDER);
    // Set before the path, because setFilePath decides by the location whether to read the file's
    // date, and the ".." it adds inherits the location.
    node->setImageLocation(LOC_LOCAL);
    node->setFileName(QStringLiteral("Local images"));
    node->setFilePath(path);
    m_cameraTable.insert(id, node);
    return node;
}

DslrImageObject* DslrImageObject::addCameraNode(const QUuid& id, const QString& name)
{
    // A camera reported twice gets null the second time and keeps its first node with all that
    // hangs on it.
    if (m_imageObjectType != OBJ_ROOT || id.isNull() || m_cameraTable.contains(id))
        return nullptr;
    DslrImageObject* camera = createChild(id, OBJ_CAMERA);
    camera->setFileName(name);
    // Must come before the first child, as createChild hands this location on to the ".." entry
    // and, later, to the stores.
    camera->setImageLocation(LOC_CAMERA);
    camera->addParentEntry();
    m_cameraTable.insert(id, camera);

    // The History has the camera's id but is entered in no table, so findCamera and findStore do
    // not lead to it.
    DslrImageObject* history = camera->createChild(id, OBJ_HISTORY);
    history->setFileName(QStringLiteral("History"));
    history->setImageLocation(LOC_HISTORY);
    history->addParentEntry();
    return camera;
}

DslrImageObject* DslrImageObject::addStoreNode(quint32 storeId, const QString& name)
{
    if (m_imageObjectType != OBJ_CAMERA || m_storeTable.contains(storeId))
        return nullptr;
    DslrImageObject* store = createChild(m_id, OBJ_STORE);
    // A store without a name is shown by its number: store 1 becomes "Slot 1".
    store->setFileName(name.isEmpty() ? QStringLiteral("Slot %1").arg(storeId) : name);
    store->setStoreId(storeId);
    m_storeTable.insert(storeId, store);
    store->addParentEntry();
    return store;
}

DslrImageObject* DslrImageObject::addStoreObject(quint32 objectId, quint16 objectFormatCode,
                                                 const QString& name, const QDateTime& fileDate,
                                                 bool locked)
{
    // An object id already known is refused with null; updateObjectNode is the way to change such
    // a node. No list signal is sent, so a long listing does not make the views read again for
    // each object.
    if (m_imageObjectType != OBJ_STORE || m_objectTable.contains(objectId))
        return nullptr;
    DslrImageObject* node = createChild(m_id, OBJ_IMAGE);
    node->setFileName(name);
    node->setStoreId(m_storeId);
    node->setObjectId(objectId);
    node->setObjectFormatCode(objectFormatCode);
    node->setFileDate(fileDate);
    node->setIsLocked(locked);
    m_objectTable.insert(objectId, node);
    return node;
}

// Changes a known object in place, so the node keeps its check mark and the path of its copy, and
// pointers to it stay good. An unknown object is added instead. The setters signal only the fields
// that differ.
void DslrImageObject::updateObjectNode(quint32 objectId, quint16 objectFormatCode, const QString& name,
                                       const QDateTime& fileDate, bool locked)
{
    if (m_imageObjectType != OBJ_STORE)
        return;
    DslrImageObject* node = m_objectTable.value(objectId);
    if (!node) {
        addStoreObject(objectId, objectFormatCode, name, fileDate, locked);
        return;
    }
    node->setFileName(name);
    node->setStoreId(m_storeId);
    node->setObjectId(objectId);
    node->setObjectFormatCode(objectFormatCode);
    node->setFileDate(fileDate);
    node->setIsLocked(locked);
}

DslrImageObject* DslrImageObject::addHistoryImage(const QString& path, const QDateTime& fileDate,
                                                  const QUuid& localImagesId)
{
    if (m_imageObjectType != OBJ_HISTORY)
        return nullptr;
    DslrImageObject* node = createChild(m_id, OBJ_IMAGE);
    node->setFilePath(path);
    // Given here because setFilePath reads no file date for a History node.
    node->setFileDate(fileDate);
    // Made from the local file, so cached beside the other local thumbnails.
    node->m_historyThumbFolder = localImagesId.toString();
    // Must follow setFilePath, which sets the name and with it a cache path under the camera's id;
    // this call replaces that path.
    node->updateThumbPath(node->m_historyThumbFolder);
    emit itemsChanged();
    emit filteredItemsChanged();
    emit imageAdded(node);
    return node;
}

DslrImageObject* DslrImageObject::addNotSavedHistoryImage(const QString& name, const QDateTime& fileDate)
{
    // The name is all such a node has to show, so an empty one is refused.
    if (m_imageObjectType != OBJ_HISTORY || name.isEmpty())
        return nullptr;
    DslrImageObject* node = createChild(m_id, OBJ_IMAGE);
    node->setFileName(name);
    node->setFileDate(fileDate);
    // Nothing to make a thumbnail from: no copy, and no camera object.
    node->m_thumbPath.clear();
    node->setNotSaved(true);
    emit itemsChanged();
    emit filteredItemsChanged();
    emit imageAdded(node);
    return node;
}

DslrImageObject* DslrImageObject::addNewImageObject(quint32 storeId, quint32 objectId,
                                                    quint16 objectFormatCode, const QString& name,
                                                    const QDateTime& fileDate, bool locked)
{
    // Serves both a store and a History, each with its own object table, so one capture can have a
    // node in either.
    if ((m_imageObjectType != OBJ_STORE && m_imageObjectType != OBJ_HISTORY)
        || m_objectTable.contains(objectId))
        return nullptr;
    DslrImageObject* node = createChild(m_id, OBJ_IMAGE);
    node->setFileName(name);
    // Taken from the argument and not from this node as in addStoreObject, because a History
    // gathers pictures of several stores.
    node->setStoreId(storeId);
    node->setObjectId(objectId);
    node->setObjectFormatCode(objectFormatCode);
    node->setFileDate(fileDate);
    node->setIsLocked(locked);
    m_objectTable.insert(objectId, node);
    emit itemsChanged();
    emit filteredItemsChanged();
    // Sent last, when the node is complete and the lists have been announced, so a receiver can
    // look it up in them at once.
    emit imageAdded(node);
    return node;
}
