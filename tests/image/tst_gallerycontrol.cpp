// The thumbnail grid (GalleryControl.qml) in a shown window that stands in
// for the application's: columns for a width and scale factor, the keyboard
// focus moves, the gestures it reports, the focused cell and scroll position
// a host hands over, a redraw on a filter change, the cell looks read from
// grabs of the window, and cells and thumbnails made only for the rows in
// view. Any QML warning fails the test.

#include "../qml/qmlharness.h"
#include "lqtest.h"

#include "core/dslrsettings.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"

#include "claimfixtures.h"
#include "thumbfixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>

// Loading the window pulls in the software GL driver, which keeps a few
// allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libLLVM\nleak:libxcb-glx\nleak:libGLX_mesa\n";
}

namespace {

const char* const kHostSource = R"QML(
import QtQuick 2.4
import "qrc:/qml/qml/image"
Item {
    id: host
    // What the gallery screen's loader offers its grid page.
    property int itemRow: 0
    property int itemColumn: 0
    width: 600
    height: 420
    GalleryControl {
        id: grid
        objectName: "grid"
        anchors.fill: parent
    }
}
)QML";

// A JPEG of one colour whose EXIF thumbnail (what the thumbnail cache is
// made from) is the same picture.
bool writeJpeg(const QString& path, const QColor& colour, int w = 64, int h = 48)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG"))
        return false;
    return thumbfixtures::writeFile(path, bytes) && thumbfixtures::setExifThumb(path, bytes);
}

} // namespace

class TestGalleryControl : public QObject
{
    Q_OBJECT

private:
    qmlharness::Window* m_window = nullptr;
    QObject* m_host = nullptr;
    QQuickItem* m_grid = nullptr;
    lqtest::QmlWarnings* m_warnings = nullptr;
    // A folder node built here, with image entries only.
    DslrImageObject* m_folder = nullptr;

    void makeHost(double scale = 1.0)
    {
        m_window->root()->setProperty("scaleFactor", scale);
        QQmlComponent component(&m_window->engine());
        component.setData(kHostSource, QUrl(QStringLiteral("qrc:/harness/GridHost.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        m_host = component.create(m_window->engine().contextForObject(m_window->root()));
        QVERIFY(m_host);
        auto* item = qobject_cast<QQuickItem*>(m_host);
        item->setParentItem(m_window->root());
        m_grid = item->findChild<QQuickItem*>(QStringLiteral("grid"));
        QVERIFY(m_grid);
    }

    // A folder node of `n` image entries named e000.jpg... (".nef" for every
    // third entry when `mixed`), without files.
    void makeFolder(int n, bool mixed = false)
    {
        delete m_folder;
        m_folder = new DslrImageObject;
        m_folder->setImageObjectType(DslrImageObject::OBJ_FOLDER);
        m_folder->setImageLocation(DslrImageObject::LOC_CAMERA);
        for (int i = 0; i < n; ++i) {
            DslrImageObject* child = m_folder->createChild(QUuid(), DslrImageObject::OBJ_IMAGE);
            child->setFileName(QStringLiteral("e%1.%2").arg(i, 3, 10, QLatin1Char('0'))
                                   .arg(mixed && i % 3 == 2 ? "nef" : "jpg"));
        }
    }

    void show(DslrImageObject* folder)
    {
        QVERIFY(QMetaObject::invokeMethod(m_grid, "setImageObject",
                                          Q_ARG(QVariant, QVariant::fromValue<QObject*>(folder))));
    }

    QList<QQuickItem*> cells() const
    {
        QList<QQuickItem*> found;
        QQuickItem* container = m_grid->findChild<QQuickItem*>(QStringLiteral("galleryItemsContainer"));
        for (QQuickItem* child : container->childItems())
            if (child->objectName() == QLatin1String("galleryCell"))
                found << child;
        return found;
    }
    QQuickItem* cellAt(int row, int column) const
    {
        for (QQuickItem* cell : cells())
            if (cell->property("row").toInt() == row && cell->property("column").toInt() == column)
                return cell;
        return nullptr;
    }
    // Lets deferred deletions of cells happen.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    int prop(const char* name) const { return m_grid->property(name).toInt(); }
    QPoint focusPlace() const { return QPoint(prop("focusedImageColumn"), prop("focusedImageRow")); }
    void setFocusPlace(int row, int column)
    {
        m_grid->setProperty("focusedImageRow", row);
        m_grid->setProperty("focusedImageColumn", column);
    }
    QImage grab()
    {
        lqtest::waitForLayout(&m_window->window());
        return m_window->window().grabWindow();
    }

private Q_SLOTS:
    void initTestCase()
    {
        DslrSettings::instance()->initialize();
        DslrImageManager::instance();
    }

    void init()
    {
        m_window = new qmlharness::Window;
        QVERIFY(m_window->ready());
        m_warnings = new lqtest::QmlWarnings(&m_window->engine());
        makeHost();
    }

    void cleanup()
    {
        const QStringList warnings = m_warnings->messages();
        delete m_host;
        m_host = nullptr;
        delete m_warnings;
        delete m_window;
        m_window = nullptr;
        delete m_folder;
        m_folder = nullptr;
        settle();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void columnsForWidth_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");

        QTest::newRow("880 at 1") << 1.0 << 880 << 4 << 3;
        QTest::newRow("885 at 1") << 1.0 << 885 << 5 << 2;
        QTest::newRow("1309 at 1.5") << 1.5 << 1309 << 4 << 3;
        QTest::newRow("1310 at 1.5") << 1.5 << 1310 << 5 << 2;
        QTest::newRow("below one cell") << 1.0 << 184 << 0 << 0;
        QTest::newRow("nothing wide") << 1.0 << 0 << 0 << 0;
    }

    void columnsForWidth()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, rows);

        delete m_host;
        makeHost(scale);
        m_window->window().resize(qMax(width, 200) + 20, 600);
        qobject_cast<QQuickItem*>(m_host)->setSize(QSizeF(width, 560));
        makeFolder(10);
        show(m_folder);
        QCOMPARE(m_grid->property("itemWidth").toDouble(), 170 * scale);
        QCOMPARE(m_grid->property("itemHeight").toDouble(), 136 * scale);
        QCOMPARE(prop("itemsPerRow"), columns);
        QCOMPARE(prop("rowCount"), rows);
        settle();
        if (columns == 0) {
            // No column, no cells; keys have nothing to move.
            QVERIFY(cells().isEmpty());
            QCOMPARE(m_grid->findChild<QQuickItem*>("galleryItemsContainer")->height(), 10.0);
            QVERIFY(QMetaObject::invokeMethod(m_grid, "focusImage", Q_ARG(QVariant, 1), Q_ARG(QVariant, 0)));
            QCOMPARE(focusPlace(), QPoint(0, 0));
            return;
        }
        QQuickItem* second = cellAt(0, 1);
        QVERIFY(second);
        QCOMPARE(second->x(), 5 + (170 * scale + 5));
        QCOMPARE(second->width(), 170 * scale);
        QCOMPARE(second->height(), 136 * scale);
        QCOMPARE(cellAt(1, 0)->y(), 5 + (136 * scale + 5));
    }

    void emptyFolder()
    {
        makeFolder(0);
        show(m_folder);
        QCOMPARE(prop("rowCount"), 0);
        QCOMPARE(m_grid->findChild<QQuickItem*>("galleryItemsContainer")->height(), 10.0);
        QVERIFY(cells().isEmpty());
    }

    void focusMoves_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QPoint>("from"); // (column, row)
        QTest::addColumn<int>("key");
        QTest::addColumn<QPoint>("to");

        // Seven entries in three columns: rows 0 and 1 full, row 2 holds one.
        QTest::newRow("7: Right on the last stays") << 7 << QPoint(0, 2) << int(Qt::Key_Right) << QPoint(0, 2);
        QTest::newRow("7: Down from (1,2) to the last") << 7 << QPoint(2, 1) << int(Qt::Key_Down) << QPoint(0, 2);
        QTest::newRow("7: Left from the first to the last") << 7 << QPoint(0, 0) << int(Qt::Key_Left) << QPoint(0, 2);
        QTest::newRow("7: Up from (0,1) to the last") << 7 << QPoint(1, 0) << int(Qt::Key_Up) << QPoint(0, 2);
        QTest::newRow("7: Down from the last row to row 0") << 7 << QPoint(0, 2) << int(Qt::Key_Down) << QPoint(0, 0);
        QTest::newRow("7: F4 is Right") << 7 << QPoint(0, 0) << int(Qt::Key_F4) << QPoint(1, 0);
        QTest::newRow("7: F3 is Left") << 7 << QPoint(1, 1) << int(Qt::Key_F3) << QPoint(0, 1);
        QTest::newRow("7: F5 is Down") << 7 << QPoint(1, 0) << int(Qt::Key_F5) << QPoint(1, 1);
        QTest::newRow("7: F6 is Up") << 7 << QPoint(1, 1) << int(Qt::Key_F6) << QPoint(1, 0);
        QTest::newRow("7: Right at a row's end goes down") << 7 << QPoint(2, 0) << int(Qt::Key_Right) << QPoint(0, 1);
        QTest::newRow("7: Left at a row's start goes up") << 7 << QPoint(0, 1) << int(Qt::Key_Left) << QPoint(2, 0);
        // Six entries in three columns.
        QTest::newRow("6: Right on the last to the first") << 6 << QPoint(2, 1) << int(Qt::Key_Right) << QPoint(0, 0);
        QTest::newRow("6: Up from row 0 to the last row") << 6 << QPoint(1, 0) << int(Qt::Key_Up) << QPoint(1, 1);
        QTest::newRow("6: Left from the first to the last") << 6 << QPoint(0, 0) << int(Qt::Key_Left) << QPoint(2, 1);
    }

    void focusMoves()
    {
        QFETCH(int, entries);
        QFETCH(QPoint, from);
        QFETCH(int, key);
        QFETCH(QPoint, to);

        makeFolder(entries);
        show(m_folder);
        QCOMPARE(prop("itemsPerRow"), 3);
        m_grid->forceActiveFocus();
        QVERIFY(m_grid->property("isGalleryFocused").toBool());
        setFocusPlace(from.y(), from.x());
        settle();
        QQuickItem* start = cellAt(from.y(), from.x());
        QVERIFY(start);
        QVERIFY(start->hasActiveFocus());
        m_window->tap(key);
        QCOMPARE(focusPlace(), to);
        QVERIFY(cellAt(to.y(), to.x())->hasActiveFocus());
        QCOMPARE(m_window->root()->property("unhandledReleases").toInt(), 0);
    }

    void keysOnlyWhileTheGridHasTheKeyboard()
    {
        makeFolder(7);
        show(m_folder);
        m_grid->forceActiveFocus();
        settle();
        QVERIFY(cellAt(0, 0)->hasActiveFocus());
        // Control hands the keyboard back to the host.
        m_window->tap(Qt::Key_Control);
        QVERIFY(!m_grid->property("isGalleryFocused").toBool());
        QVERIFY(!cellAt(0, 0)->hasActiveFocus());
        m_window->tap(Qt::Key_Right);
        QCOMPARE(focusPlace(), QPoint(0, 0));
        // A focus place beyond the list matches no cell: keys pass on.
        m_grid->forceActiveFocus();
        setFocusPlace(5, 0);
        settle();
        const int passed = m_window->root()->property("unhandledReleases").toInt();
        m_window->tap(Qt::Key_Right);
        QCOMPARE(focusPlace(), QPoint(0, 5));
        QCOMPARE(m_window->root()->property("unhandledReleases").toInt(), passed + 1);
    }

    void enterReportsShift()
    {
        makeFolder(4);
        show(m_folder);
        QSignalSpy clicked(m_grid, SIGNAL(galleryItemClicked(DslrImageObject*,bool)));
        m_grid->forceActiveFocus();
        setFocusPlace(0, 1);
        settle();
        m_window->tap(Qt::Key_Return);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Enter, Qt::ShiftModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Enter, Qt::ShiftModifier);
        QGuiApplication::sendEvent(&m_window->window(), &press);
        QGuiApplication::sendEvent(&m_window->window(), &release);
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(qvariant_cast<QObject*>(clicked.at(0).at(0)), m_folder->itemList().at(1));
        QCOMPARE(clicked.at(0).at(1).toBool(), false);
        QCOMPARE(clicked.at(1).at(1).toBool(), true);
    }

    void mouseGestures()
    {
        makeFolder(4);
        show(m_folder);
        QSignalSpy clicked(m_grid, SIGNAL(galleryItemClicked(DslrImageObject*,bool)));
        QSignalSpy doubled(m_grid, SIGNAL(galleryItemDoubleClicked(DslrImageObject*)));
        QSignalSpy held(m_grid, SIGNAL(galleryItemLongCliecked(DslrImageObject*)));
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        const QPoint at = qmlharness::Window::centre(cellAt(0, 2));

        QTest::mouseClick(&m_window->window(), Qt::LeftButton, Qt::ShiftModifier, at);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(1).toBool(), true);
        QCOMPARE(qvariant_cast<QObject*>(clicked.at(0).at(0)), m_folder->itemList().at(2));

        // A double click: the click of its first press, then the double click.
        clicked.clear();
        QTest::mouseDClick(&m_window->window(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(lqtest::waitFor([&] { return doubled.count() == 1; }, lqtest::scaled(5000), "the double click"));
        QVERIFY(clicked.count() >= 1);
        QCOMPARE(clicked.at(0).at(1).toBool(), false);
        QCOMPARE(qvariant_cast<QObject*>(doubled.at(0).at(0)), m_folder->itemList().at(2));

        // A press held (on another cell, so no double click): only the long
        // press, no click on release.
        const QPoint other = qmlharness::Window::centre(cellAt(0, 0));
        clicked.clear();
        QTest::mousePress(&m_window->window(), Qt::LeftButton, Qt::NoModifier, other);
        QVERIFY(lqtest::waitFor([&] { return held.count() == 1; }, lqtest::scaled(10000), "the long press"));
        QTest::mouseRelease(&m_window->window(), Qt::LeftButton, Qt::NoModifier, other);
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(qvariant_cast<QObject*>(held.at(0).at(0)), m_folder->itemList().at(0));
    }

    void hostHandsOverFocusAndScroll()
    {
        makeFolder(40);
        m_host->setProperty("itemRow", 2);
        m_host->setProperty("itemColumn", 1);
        m_grid->setProperty("lastScrollY", 300.0);
        show(m_folder);
        QCOMPARE(focusPlace(), QPoint(1, 2));
        QCOMPARE(m_host->property("itemRow").toInt(), 0);
        QCOMPARE(m_host->property("itemColumn").toInt(), 0);
        QCOMPARE(m_grid->property("contantY").toDouble(), 300.0);
        QCOMPARE(m_grid->property("lastScrollY").toDouble(), 0.0);
        // Applied once: the next folder keeps the scroll position, focus to the first cell.
        m_grid->setProperty("contantY", 120.0);
        show(m_folder);
        QCOMPARE(m_grid->property("contantY").toDouble(), 120.0);
        QCOMPARE(focusPlace(), QPoint(0, 0));
    }

    void filterChangeRedraws()
    {
        makeFolder(9, true);
        show(m_folder);
        settle();
        QCOMPARE(cells().size(), 9);
        m_folder->setImageFilter(DslrImageObject::FILTER_RAW);
        settle();
        QCOMPARE(cells().size(), 3);
        QStringList names;
        for (QQuickItem* cell : cells())
            names << qvariant_cast<QObject*>(cell->property("imgData"))->property("fileName").toString();
        names.sort();
        QCOMPARE(names, (QStringList{"e002.nef", "e005.nef", "e008.nef"}));
        m_folder->setImageFilter(DslrImageObject::FILTER_ALL);
        settle();
        QCOMPARE(cells().size(), 9);
    }

    // A scroll takes the cells that left the view off the grid at once (not
    // when the event loop gets round to deleting them: a busy loop would
    // leave them drawn and piling up in the container), and every cell that
    // comes into view, new or kept aside from an earlier place, shows the
    // entry of its own place: name, check mark and lock mark.
    void scrolledCellsShowTheirOwnEntries()
    {
        makeFolder(60);
        show(m_folder);
        settle();
        const QList<DslrImageObject*> entries = m_folder->itemList();
        for (int i = 0; i < entries.size(); ++i) {
            entries.at(i)->setIsChecked(i % 7 == 3);
            entries.at(i)->setIsLocked(i % 5 == 1);
        }
        QCOMPARE(prop("itemsPerRow"), 3);
        const int perScreen = 3 * 4;
        QQuickItem* flick = m_grid->findChild<QQuickItem*>("galleryFlickable");
        const double end = flick->property("contentHeight").toDouble() - flick->height();
        for (const double y : {end, 0.0, end / 2, 97.0, end, 250.0}) {
            flick->setProperty("contentY", y);
            // No settle: the container holds exactly what the grid shows.
            const QList<QQuickItem*> shown = cells();
            QVERIFY2(shown.size() <= perScreen, qPrintable(QStringLiteral("%1 cells at %2").arg(shown.size()).arg(y)));
            const int firstRow = int(qMax(0.0, y - 5) / 141);
            QVERIFY2(cellAt(firstRow, 0) && cellAt(firstRow + 2, 2), qPrintable(QString::number(y)));
            for (QQuickItem* cell : shown) {
                const int row = cell->property("row").toInt();
                const int column = cell->property("column").toInt();
                DslrImageObject* entry = entries.at(row * 3 + column);
                QCOMPARE(qvariant_cast<DslrImageObject*>(cell->property("imgData")), entry);
                QVERIFY(cell->isVisible());
                QCOMPARE(cell->position(), QPointF(5 + column * 175, 5 + row * 141));
                QCOMPARE(cell->findChild<QQuickItem*>("galleryName")->property("text").toString(), entry->fileName());
                QCOMPARE(cell->property("border").value<QObject*>()->property("width").toInt(),
                         entry->isChecked() ? 2 : 1);
                QCOMPARE(cell->findChild<QQuickItem*>("galleryLock")->isVisible(), entry->isLocked());
            }
        }
        settle();
        QVERIFY(cells().size() <= perScreen);
    }

    // Rows scrolled away and back get their own cells again, untouched:
    // no entry handed over, so no thumbnail read and no name laid out anew.
    // Marks changed while the rows were away show on their return.
    void rowsScrolledBackKeepTheirCells()
    {
        makeFolder(60);
        show(m_folder);
        settle();
        QCOMPARE(prop("itemsPerRow"), 3);
        const QList<DslrImageObject*> entries = m_folder->itemList();
        const QList<QQuickItem*> top = cells();
        QVERIFY(top.size() >= 9);
        std::vector<std::unique_ptr<QSignalSpy>> handedOver;
        for (QQuickItem* cell : top)
            handedOver.push_back(std::make_unique<QSignalSpy>(cell, SIGNAL(imgDataChanged())));

        QQuickItem* flick = m_grid->findChild<QQuickItem*>("galleryFlickable");
        flick->setProperty("contentY", flick->property("contentHeight").toDouble() - flick->height());
        QVERIFY(!cellAt(0, 0));
        entries.at(0)->setIsChecked(true);
        entries.at(1)->setIsLocked(true);
        flick->setProperty("contentY", 0.0);

        QCOMPARE(cells().size(), top.size());
        for (int i = 0; i < top.size(); ++i) {
            QQuickItem* cell = top.at(i);
            const int row = cell->property("row").toInt();
            const int column = cell->property("column").toInt();
            QCOMPARE(cellAt(row, column), cell);
            QCOMPARE(qvariant_cast<DslrImageObject*>(cell->property("imgData")), entries.at(row * 3 + column));
            QVERIFY(cell->isVisible());
            QCOMPARE(handedOver.at(i)->count(), 0);
        }
        QCOMPARE(cellAt(0, 0)->property("border").value<QObject*>()->property("width").toInt(), 2);
        QVERIFY(cellAt(0, 1)->findChild<QQuickItem*>("galleryLock")->isVisible());
        QVERIFY(!cellAt(0, 2)->findChild<QQuickItem*>("galleryLock")->isVisible());
    }

    // The cell under the pointer looks hovered, none over a gap, a margin or
    // past the last entry; a scroll under a resting pointer moves the look to
    // the cell now under it at once, in the frame that shows the move, not in
    // a second frame after the window's own hover check.
    void hoverFollowsThePointer_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QPoint>("pointer"); // in the grid
        QTest::addColumn<double>("scrollTo");
        QTest::addColumn<int>("hovered"); // the entry's index, -1 for none

        // 600 wide: 3 columns of 170 at 5, 180 and 355; rows 141 apart from 5.
        QTest::newRow("a cell's centre") << 60 << QPoint(265, 73) << 0.0 << 1;
        QTest::newRow("a cell's last pixels") << 60 << QPoint(174, 140) << 0.0 << 0;
        QTest::newRow("between two columns") << 60 << QPoint(177, 73) << 0.0 << -1;
        QTest::newRow("between two rows") << 60 << QPoint(90, 143) << 0.0 << -1;
        QTest::newRow("right of the last column") << 60 << QPoint(540, 73) << 0.0 << -1;
        QTest::newRow("scrolled: the cell now under it") << 60 << QPoint(90, 73) << 300.0 << 6;
        QTest::newRow("scrolled: a gap now under it") << 60 << QPoint(90, 73) << 70.0 << -1;
        QTest::newRow("past the last entry") << 7 << QPoint(265, 355) << 0.0 << -1;
        QTest::newRow("the last entry") << 7 << QPoint(90, 355) << 0.0 << 6;
    }

    void hoverFollowsThePointer()
    {
        QFETCH(int, entries);
        QFETCH(QPoint, pointer);
        QFETCH(double, scrollTo);
        QFETCH(int, hovered);

        makeFolder(entries);
        show(m_folder);
        settle();
        QCOMPARE(prop("itemsPerRow"), 3);
        QVERIFY(lqtest::waitForLayout(&m_window->window()));
        const QPoint inWindow = m_grid->mapToScene(QPointF(pointer)).toPoint();
        // First over the first cell, so that each row starts from a hovered
        // cell and shows that the look also leaves it.
        const QPoint first = m_grid->mapToScene(QPointF(90, 73)).toPoint();
        // The window takes the first move as the pointer coming in.
        QTest::mouseMove(&m_window->window(), m_grid->mapToScene(QPointF(2, 2)).toPoint());
        QTest::mouseMove(&m_window->window(), first);
        QVERIFY(lqtest::waitFor([&] { return cellAt(0, 0)->state() == QLatin1String("hovered"); },
                                lqtest::scaled(5000), "the first cell hovered"));
        QTest::mouseMove(&m_window->window(), inWindow);
        if (scrollTo > 0)
            m_grid->findChild<QQuickItem*>("galleryFlickable")->setProperty("contentY", scrollTo);
        // No wait: the look changes with the move itself.
        int shownHovered = -1;
        int hoveredCells = 0;
        for (QQuickItem* cell : cells()) {
            const int index = cell->property("row").toInt() * 3 + cell->property("column").toInt();
            const bool looksHovered = cell->state() == QLatin1String("hovered");
            QCOMPARE(cell->property("isHovered").toBool(), looksHovered);
            if (looksHovered) {
                ++hoveredCells;
                shownHovered = index;
            }
        }
        QVERIFY2(hoveredCells <= 1, qPrintable(QString::number(hoveredCells)));
        QCOMPARE(shownHovered, hovered);
        if (hovered >= 0) {
            auto* entry = qvariant_cast<DslrImageObject*>(cellAt(hovered / 3, hovered % 3)->property("imgData"));
            QCOMPARE(entry, m_folder->itemList().at(hovered));
        }
        QTest::mouseMove(&m_window->window(), QPoint(590, 410));
    }

    void looksFromGrabs()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeJpeg(dir.filePath("red.jpg"), QColor(255, 0, 0), 160, 120));
        QVERIFY(writeJpeg(dir.filePath("blue.jpg"), QColor(0, 0, 255), 160, 120));
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        local->setFilePath(dir.path());
        local->refresh();
        show(local);
        settle();
        // The ".." entry and the two pictures.
        QCOMPARE(cells().size(), 3);
        QQuickItem* red = nullptr;
        for (QQuickItem* cell : cells()) {
            auto* entry = qvariant_cast<DslrImageObject*>(cell->property("imgData"));
            if (entry && entry->fileName() == QLatin1String("red.jpg"))
                red = cell;
        }
        QVERIFY(red);
        auto* redEntry = qvariant_cast<DslrImageObject*>(red->property("imgData"));
        QQuickItem* thumb = red->findChild<QQuickItem*>("galleryThumb");
        QVERIFY(lqtest::waitFor([&] { return thumb->property("status").toInt() == 1; }, lqtest::scaled(10000),
                                "the thumbnail to show"));

        const QPointF corner = red->mapToScene(QPointF(0, 0));
        const QPointF inside = thumb->mapToScene(QPointF(thumb->width() / 2, thumb->height() / 2));
        QImage frame = grab();
        QCOMPARE(red->state(), QStringLiteral("normal"));
        QCOMPARE(QColor(frame.pixel(corner.toPoint())), QColor("#CFD8DC"));
        const QColor shown(frame.pixel(inside.toPoint()));
        QVERIFY2(shown.red() > 200 && shown.green() < 60, qPrintable(shown.name()));

        // Checked: a 2-pixel border in the check colour, the name too.
        redEntry->setIsChecked(true);
        frame = grab();
        QCOMPARE(red->state(), QStringLiteral("checked"));
        QCOMPARE(red->property("border").value<QObject*>()->property("width").toInt(), 2);
        QCOMPARE(QColor(frame.pixel(corner.toPoint() + QPoint(1, 1))), QColor(Qt::red));
        QCOMPARE(red->findChild<QQuickItem*>("galleryName")->property("color").value<QColor>(), QColor(Qt::red));
        // Hovered and checked: the border turns accent, the name stays red.
        QTest::mouseMove(&m_window->window(), qmlharness::Window::centre(red));
        QVERIFY(lqtest::waitFor([&] { return red->state() == QLatin1String("hoveredChecked"); }, lqtest::scaled(5000),
                                "the hovered look"));
        frame = grab();
        QCOMPARE(QColor(frame.pixel(corner.toPoint() + QPoint(1, 1))), QColor("#FF9800"));
        QCOMPARE(red->findChild<QQuickItem*>("galleryName")->property("color").value<QColor>(), QColor(Qt::red));
        QTest::mouseMove(&m_window->window(), QPoint(590, 410));
        redEntry->setIsChecked(false);

        // Locked: the lock mark at the top right.
        QQuickItem* lock = red->findChild<QQuickItem*>("galleryLock");
        QVERIFY(!lock->isVisible());
        redEntry->setIsLocked(true);
        QVERIFY(lock->isVisible());
        QVERIFY(lqtest::waitFor([&] { return lock->property("status").toInt() == 1; }, lqtest::scaled(5000), "lock"));
        frame = grab();
        const QRectF lockArea = lock->mapRectToScene(QRectF(0, 0, lock->width(), lock->height()));
        QCOMPARE(lockArea.right(), red->mapToScene(QPointF(red->width() - 3, 0)).x());
        int white = 0;
        for (int y = int(lockArea.top()); y < int(lockArea.bottom()); ++y)
            for (int x = int(lockArea.left()); x < int(lockArea.right()); ++x)
                white += QColor(frame.pixel(x, y)).lightness() > 200 ? 1 : 0;
        QVERIFY2(white > 10, qPrintable(QString::number(white)));

        // Disabled: every cell in the "disable" look, the picture in grey
        // (0.344 R + 0.5 G + 0.156 B of pure red is 88).
        m_grid->setEnabled(false);
        frame = grab();
        QCOMPARE(red->state(), QStringLiteral("disable"));
        QCOMPARE(QColor(frame.pixel(corner.toPoint())), QColor("silver"));
        const QColor grey(frame.pixel(inside.toPoint()));
        QVERIFY2(qAbs(grey.red() - 88) <= 6 && qAbs(grey.green() - 88) <= 6 && qAbs(grey.blue() - 88) <= 6,
                 qPrintable(grey.name()));
        m_grid->setEnabled(true);
        local->setFilePath(DslrSettings::instance()->savePath());
    }

    // Every thumbnail keeps its picture's shape in its cell, fitted whole
    // and letterboxed in the cell's black: a portrait (stored upright, or
    // stored on its side with the orientation tag, as a camera writes it)
    // as much as a landscape. The grey of a disabled grid covers the
    // picture, not the letterbox.
    void thumbnailsKeepTheirPicturesShape_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<double>("shownRatio"); // width / height as the viewer shows it
        QTest::newRow("landscape") << 800 << 600 << 0 << 4.0 / 3.0;
        QTest::newRow("wide landscape") << 900 << 300 << 0 << 3.0;
        QTest::newRow("portrait") << 600 << 800 << 0 << 3.0 / 4.0;
        QTest::newRow("portrait by its orientation tag") << 800 << 600 << 6 << 3.0 / 4.0;
        QTest::newRow("square") << 500 << 500 << 0 << 1.0;
    }

    void thumbnailsKeepTheirPicturesShape()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, orientation);
        QFETCH(double, shownRatio);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A name of its own: thumbnails are cached by file name.
        const QString name = QStringLiteral("pic-%1x%2-%3.jpg").arg(width).arg(height).arg(orientation);
        const QString path = dir.filePath(name);
        const QByteArray picture = thumbfixtures::encode(cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 255)));
        const int thumbWidth = width >= height ? 160 : 160 * width / height;
        const QByteArray thumb =
            thumbfixtures::encode(cv::Mat(thumbWidth * height / width, thumbWidth, CV_8UC3, cv::Scalar(0, 0, 255)));
        QVERIFY(thumbfixtures::writeFile(path, picture) && thumbfixtures::setExifThumb(path, thumb, orientation));
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        local->setFilePath(dir.path());
        local->refresh();
        show(local);
        settle();
        QQuickItem* cell = nullptr;
        for (QQuickItem* c : cells()) {
            auto* entry = qvariant_cast<DslrImageObject*>(c->property("imgData"));
            if (entry && entry->fileName() == name)
                cell = c;
        }
        QVERIFY(cell);
        QQuickItem* image = cell->findChild<QQuickItem*>("galleryThumb");
        QVERIFY(lqtest::waitFor([&] { return image->property("status").toInt() == 1; }, lqtest::scaled(10000),
                                "the thumbnail to show"));
        const qreal paintedWidth = image->property("paintedWidth").toReal();
        const qreal paintedHeight = image->property("paintedHeight").toReal();
        QVERIFY(paintedWidth > 0 && paintedHeight > 0);
        // Within a pixel of the thumbnail's rounding on its short side.
        const double shortSide = qMin(paintedWidth, paintedHeight);
        QVERIFY2(qAbs(paintedWidth / paintedHeight - shownRatio) <= shownRatio * 2.0 / shortSide,
                 qPrintable(QStringLiteral("painted %1 x %2 in a cell of %3 x %4")
                                .arg(paintedWidth)
                                .arg(paintedHeight)
                                .arg(image->width())
                                .arg(image->height())));
        // Fitted: it fills the cell in one direction.
        QVERIFY(qAbs(paintedWidth - image->width()) < 1.0 || qAbs(paintedHeight - image->height()) < 1.0);

        // The letterbox beside (or above) the picture shows the cell's black,
        // enabled or greyed.
        const bool bands = paintedWidth < image->width() - 4 || paintedHeight < image->height() - 4;
        const QPointF band = paintedWidth < image->width() - 4 ? QPointF(1, image->height() / 2)
                                                               : QPointF(image->width() / 2, 1);
        const QPoint inBand = image->mapToScene(band).toPoint();
        const QPoint inPicture = image->mapToScene(QPointF(image->width() / 2, image->height() / 2)).toPoint();
        for (bool enabled : {true, false}) {
            m_grid->setEnabled(enabled);
            const QImage frame = grab();
            const QColor centre(frame.pixel(inPicture));
            QVERIFY2(enabled ? centre.red() > 200 : qAbs(centre.red() - 88) <= 8, qPrintable(centre.name()));
            if (bands)
                QCOMPARE(QColor(frame.pixel(inBand)), QColor(Qt::black));
        }
        m_grid->setEnabled(true);
        local->setFilePath(DslrSettings::instance()->savePath());
    }

    // A file of which no thumbnail can be made (no preview, no picture the
    // raw decoder reads; a JPEG refused before its decode) says so in its
    // cell; one with a thumbnail does not.
    void cellWithoutThumbnailSaysSo_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray garbage("II*\0", 4);
        for (int i = 0; i < 4000; ++i)
            garbage.append(char((i * 7919) & 0xff));
        QTest::newRow("raw without preview") << "nef" << garbage;
        // Its decoder would keep 1.2 GB of coefficients for its 193 kB.
        QTest::newRow("progressive JPEG claiming 14000x14000")
            << "jpg" << claimfixtures::jpegClaiming(14000, 14000, true, true, 197'632);
    }
    void cellWithoutThumbnailSaysSo()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString broken =
            QStringLiteral("broken-%1.%2").arg(QUuid::createUuid().toString(QUuid::Id128), extension);
        const QString good = QStringLiteral("good-%1.jpg").arg(QUuid::createUuid().toString(QUuid::Id128));
        QVERIFY(thumbfixtures::writeFile(dir.filePath(broken), bytes));
        QVERIFY(thumbfixtures::makeJpeg(dir.filePath(good), 800, 600, 160, 120));
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        local->setFilePath(dir.path());
        local->refresh();
        show(local);
        settle();
        QQuickItem* brokenCell = nullptr;
        QQuickItem* goodCell = nullptr;
        for (QQuickItem* c : cells()) {
            auto* entry = qvariant_cast<DslrImageObject*>(c->property("imgData"));
            if (entry && entry->fileName() == broken)
                brokenCell = c;
            if (entry && entry->fileName() == good)
                goodCell = c;
        }
        QVERIFY(brokenCell && goodCell);
        QQuickItem* word = brokenCell->findChild<QQuickItem*>("galleryNoPreview");
        QVERIFY(word);
        QVERIFY(lqtest::waitFor([&] { return word->isVisible(); }, lqtest::scaled(10000), "the word in the cell"));
        QCOMPARE(word->property("text").toString(), QStringLiteral("No preview"));
        QQuickItem* image = goodCell->findChild<QQuickItem*>("galleryThumb");
        QVERIFY(lqtest::waitFor([&] { return image->property("status").toInt() == 1; }, lqtest::scaled(10000),
                                "the good thumbnail to show"));
        QVERIFY(!goodCell->findChild<QQuickItem*>("galleryNoPreview")->isVisible());
        local->setFilePath(DslrSettings::instance()->savePath());
    }

    // A cell's name looks as the shared outlined caption does on the cell's
    // black, in each look of the cell: same glyphs, same colour, same place.
    void nameLooksAsTheOutlinedCaption_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<QString>("name");

        QTest::newRow("normal") << "normal" << "IMG_01234.jpg";
        QTest::newRow("checked") << "checked" << "IMG_01234.jpg";
        QTest::newRow("hovered") << "hovered" << "IMG_01234.jpg";
        QTest::newRow("disabled") << "disable" << "IMG_01234.jpg";
        QTest::newRow("elided") << "normal" << "a_name_far_too_long_for_one_cell_of_the_grid.jpg";
    }

    void nameLooksAsTheOutlinedCaption()
    {
        QFETCH(QString, look);
        QFETCH(QString, name);

        makeFolder(2);
        DslrImageObject* entry = m_folder->itemList().at(1);
        entry->setFileName(name);
        show(m_folder);
        settle();
        QQuickItem* cell = nullptr;
        for (QQuickItem* c : cells())
            if (qvariant_cast<DslrImageObject*>(c->property("imgData")) == entry)
                cell = c;
        QVERIFY(cell);
        QQuickItem* label = cell->findChild<QQuickItem*>("galleryName");
        // The caption as every view draws it, on black, where the grid is not.
        QQuickItem* reference = m_window->make(
            QStringLiteral("Rectangle { x: 610; y: 200; width: 170; height: 136; color: \"black\"\n"
                           "  property alias label: caption\n"
                           "  MyLabel { id: caption; anchors.left: parent.left; anchors.right: parent.right;"
                           " anchors.bottom: parent.bottom; anchors.margins: 3; horizontalAlignment: Text.AlignHCenter;"
                           " elide: Text.ElideRight } }"));
        QVERIFY(reference);
        auto* caption = qvariant_cast<QQuickItem*>(reference->property("label"));
        QVERIFY(caption);
        caption->setProperty("text", name);

        if (look == QLatin1String("checked"))
            entry->setIsChecked(true);
        else if (look == QLatin1String("hovered")) {
            QTest::mouseMove(&m_window->window(), QPoint(2, 2));
            QTest::mouseMove(&m_window->window(), qmlharness::Window::centre(cell));
        } else if (look == QLatin1String("disable"))
            m_grid->setEnabled(false);
        QVERIFY(lqtest::waitFor([&] { return cell->state() == look; }, lqtest::scaled(5000), "the cell's look"));
        caption->setProperty("color", label->property("color"));
        QCOMPARE(label->property("text").toString(), name);

        const QImage frame = grab();
        // The name's box and the pixel round it that an outline reaches (the
        // next is the border of a checked cell).
        const QRect shown = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect()
                                .adjusted(-1, -1, 1, 1);
        const QPoint offset = caption->mapToScene(QPointF(0, 0)).toPoint() - label->mapToScene(QPointF(0, 0)).toPoint();
        QCOMPARE(caption->size(), label->size());
        int worst = 0;
        int lit = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y) {
            for (int x = shown.left(); x <= shown.right(); ++x) {
                const QColor a(frame.pixel(x, y));
                const QColor b(frame.pixel(x + offset.x(), y + offset.y()));
                worst = qMax(worst, qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue()))));
                lit += a.lightness() > 100 ? 1 : 0;
            }
        }
        // Some of the name is drawn at all, and drawn as the caption is, but
        // for a few levels where an elided run meets the pixel grid. A name
        // without the outline differs by over a hundred: the scene graph then
        // draws it with coloured subpixel edges.
        QVERIFY2(lit > 20, qPrintable(QString::number(lit)));
        QVERIFY2(worst <= 8, qPrintable(QString::number(worst)));
        delete reference;
    }

    void cellsAndThumbnailsOnlyForRowsInView()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        constexpr int n = 1000;
        for (int i = 0; i < n; ++i)
            QVERIFY(writeJpeg(dir.filePath(QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0'))),
                              QColor::fromHsv(i % 360, 200, 200), 16, 12));
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        const QString cacheFolder = QDir(DslrSettings::instance()->thumbsFolder())
                                        .filePath(DslrImageManager::instance()->localImagesId().toString());
        QDir(cacheFolder).removeRecursively();
        local->setFilePath(dir.path());
        local->refresh();
        QCOMPARE(local->itemList().size(), n + 1);
        show(local);
        settle();
        // 600 wide: 3 columns; 420 high: rows 0 to 2 are in view.
        QCOMPARE(prop("itemsPerRow"), 3);
        const int perScreen = 3 * 4;
        QVERIFY2(cells().size() <= perScreen, qPrintable(QString::number(cells().size())));
        QVERIFY(cells().size() >= 6);
        auto cached = [&] { return QDir(cacheFolder).entryList({"*.jpg"}, QDir::Files).size(); };
        QVERIFY(lqtest::waitFor([&] { return cached() >= cells().size() - 1; }, lqtest::scaled(20000),
                                "the first thumbnails"));

        // Scrolling down in steps keeps only the rows in view alive.
        QQuickItem* flick = m_grid->findChild<QQuickItem*>("galleryFlickable");
        const double end = flick->property("contentHeight").toDouble() - flick->height();
        for (double y = 0; y <= end; y += 97) {
            flick->setProperty("contentY", y);
            settle();
            QVERIFY2(cells().size() <= perScreen, qPrintable(QStringLiteral("%1 at %2").arg(cells().size()).arg(y)));
            QVERIFY(!cells().isEmpty());
        }
        flick->setProperty("contentY", end);
        settle();
        QVERIFY(cellAt(prop("rowCount") - 1, 0));
        // ... and back up.
        flick->setProperty("contentY", 0.0);
        settle();
        QVERIFY(cellAt(0, 0));
        QVERIFY(cells().size() <= perScreen);
        // Every row was shown once, so every thumbnail was asked for once at most.
        settle();
        QVERIFY(cached() <= n);

        // A jump straight to the middle makes only that screenful's thumbnails.
        // The loader thread first finishes what the scroll asked for, or its
        // late files would be counted as the jump's.
        QVERIFY(lqtest::waitFor([&] { return cached() >= n; }, lqtest::scaled(60000), "the scroll's thumbnails"));
        // Nor may a cell, shown or kept aside, still be reading its thumbnail
        // when the files go: on a busy machine the reader can be behind, and
        // would find none.
        QVERIFY(lqtest::waitFor(
            [&] {
                for (QQuickItem* thumb : m_grid->findChildren<QQuickItem*>("galleryThumb"))
                    if (thumb->property("status").toInt() == 2)
                        return false;
                return true;
            },
            lqtest::scaled(20000), "the thumbnails in view read"));
        QDir(cacheFolder).removeRecursively();
        local->refresh();
        show(local);
        flick->setProperty("contentY", end / 2);
        settle();
        QVERIFY(lqtest::waitFor([&] { return cached() >= cells().size(); }, lqtest::scaled(20000), "the middle ones"));
        QVERIFY2(cached() <= 3 * perScreen, qPrintable(QString::number(cached())));
        local->setFilePath(DslrSettings::instance()->savePath());
    }
};

LQ_TEST_MAIN(TestGalleryControl)
#include "tst_gallerycontrol.moc"
