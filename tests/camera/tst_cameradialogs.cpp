// The camera dialogs' models over cameras the tests make themselves: the
// fine-tune value coding of each product both ways and the tune writes, the
// comment texts, lengths and switches by vendor with the writes in the order
// a camera gets them (Canon's codes are checked here only: the recording
// camera stands in for a Canon body), the dialogs letting go of a camera that
// closed, the flash names, and the picture picker walking an image tree in a
// folder of its own.

#include "lqtest.h"

#include "camerafakes.h"

#include "camera/imagecommentdialog.h"
#include "camera/imageselectordialog.h"
#include "camera/nikonflashdialog.h"
#include "camera/nikonflashgroupmodel.h"
#include "camera/nikonflashmodel.h"
#include "camera/nikonwbtunedialog.h"
#include "camera/propertydialog.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "shell/dslrbuttonmodel.h"

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace camtest;

namespace {

using Codes = QList<quint16>;

// What the fake camera holds for each text and switch code: the texts padded
// as cameras pad them.
QVariant cameraValue(quint16 code)
{
    // Canon and Nikon codes for the same text share a value here, so one set of expected strings
    // serves both makers. A code not listed gives an invalid QVariant, which makeCamera() replaces
    // with 0.
    switch (code) {
    case 0xD1D0:
    case 0xD072:
        return QStringLiteral("  Ann Example ");
    case 0xD1D1:
    case 0xD073:
        // Tab and line feed are used on purpose beside the plain spaces above: the dialog has to
        // strip white space of any kind, at both ends.
        return QStringLiteral("\t(c) Example\n");
    case 0xD115:
    case 0xD090:
        return QStringLiteral(" Night sky ");
    case 0xD091:
        return 1u;
    case 0xD053:
        return 0u;
    default:
        return QVariant();
    }
}

// Builds a camera with the given ids and one property for each code, in the order of the list. The
// caller owns the result and puts it in a unique_ptr declared before the dialog, so the dialog is
// destroyed first.
RecordingCamera* makeCamera(quint16 vendorId, quint16 productId, const Codes& codes)
{
    auto* camera = new RecordingCamera(vendorId, 0);
    camera->communicator()->setUsbIds(vendorId, productId);
    for (quint16 code : codes) {
        // A code without a text or switch value gets 0, which is all the fine-tune tests need. The
        // value is also the sole entry of the property's value list.
        const QVariant value = cameraValue(code).isValid() ? cameraValue(code) : QVariant(0u);
        camera->addDslrProperty(new FakeProperty(camera, code, {value}, value));
    }
    return camera;
}

// Compares the last part of the path, so "sub/inner.jpg" is found as "inner.jpg". Gives null when
// nothing matches, which callers check with QVERIFY before they use the result.
DslrImageObject* childNamed(DslrImageObject* folder, const QString& name)
{
    for (DslrImageObject* child : folder->itemList()) {
        if (QFileInfo(child->filePath()).fileName() == name)
            return child;
    }
    return nullptr;
}

// Finds the ".." entry by its type and not by its name. Null when the folder has none.
DslrImageObject* parentEntry(DslrImageObject* folder)
{
    for (DslrImageObject* child : folder->itemList()) {
        if (child->imageObjectType() == DslrImageObject::OBJ_PARENT_ENTRY)
            return child;
    }
    return nullptr;
}

} // namespace

class TestCameraDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two codings over a grid of 13 by 13 positions, 0 to 12 each way. One is row * 100 + column *
    // 2, so (8, 3) gives 800 + 6 = 806; the other is row * 13 + column, so the same position gives
    // 104 + 3 = 107. The product decides which applies, and the corners and the centre are
    // covered.
    void tuneValueCoding_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("value");
        QTest::newRow("0x043F (8, 3)") << 0x043F << 8 << 3 << 806;
        QTest::newRow("0x0435 centre") << 0x0435 << 6 << 6 << 612;
        QTest::newRow("0x0441 far corner") << 0x0441 << 12 << 12 << 1224;
        QTest::newRow("0x043F origin") << 0x043F << 0 << 0 << 0;
        QTest::newRow("0x043D (8, 3)") << 0x043D << 8 << 3 << 107;
        QTest::newRow("0x0430 centre") << 0x0430 << 6 << 6 << 84;
        QTest::newRow("0x0434 far corner") << 0x0434 << 12 << 12 << 168;
    }

    // Codes a position, decodes the value and expects the same position back, first with the
    // static functions and then through a dialog that takes the product from its camera.
    void tuneValueCoding()
    {
        QFETCH(int, product);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(int, value);
        QCOMPARE(NikonWbTuneDialog::tuneValue(quint16(product), row, col), value);
        // Starts at -1, which is no position on the grid, so a decoder that reported success
        // without setting its outputs would be noticed.
        int r = -1, c = -1;
        QVERIFY(NikonWbTuneDialog::tunePosition(quint16(product), value, &r, &c));
        QCOMPARE(r, row);
        QCOMPARE(c, col);
        // The dialog codes with its own camera's product.
        std::unique_ptr<RecordingCamera> camera(makeCamera(0x04B0, quint16(product), {}));
        NikonWbTuneDialog dialog(nullptr, camera.get());
        QCOMPARE(int(dialog.productId()), product);
        QCOMPARE(dialog.tuneValue(row, col), value);
        QCOMPARE(dialog.tuneRow(value), row);
        QCOMPARE(dialog.tuneColumn(value), col);
    }

    // Values that match no position. In the first coding 807 leaves 7, which is odd; 826 leaves
    // 26, column 13; 1300 is row 13. In the second, 169 is 13 * 13 and so row 13, one past the
    // end.
    void tuneValueOutsideTheGrid_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("value");
        QTest::newRow("0x043F odd column part") << 0x043F << 807;
        QTest::newRow("0x043F column past the grid") << 0x043F << 826;
        QTest::newRow("0x043F row past the grid") << 0x043F << 1300;
        QTest::newRow("0x043D past the grid") << 0x043D << 169;
        QTest::newRow("negative") << 0x043D << -1;
    }

    void tuneValueOutsideTheGrid()
    {
        QFETCH(int, product);
        QFETCH(int, value);
        int r = -1, c = -1;
        QVERIFY(!NikonWbTuneDialog::tunePosition(quint16(product), value, &r, &c));
        // A refused value must leave the outputs as they were, so callers can keep their old
        // position.
        QCOMPARE(r, -1);
        QCOMPARE(c, -1);
    }

    // Buttons appear just for the properties the camera has, sorted by button type and not by the
    // camera's order: 0xD03B is listed first there but ends up last, as type 15.
    void tuneButtonsFollowTheCamera()
    {
        // A camera with some of the tune properties, listed out of order.
        std::unique_ptr<RecordingCamera> camera(
            makeCamera(0x04B0, 0x043F, {0xD03B, 0xD017, 0xD150, 0xD01D, 0xD152}));
        NikonWbTuneDialog dialog(nullptr, camera.get());
        QCOMPARE(dialog.dialogTitle(), QStringLiteral("Nikon White Balance fine tune"));
        QList<int> types;
        QList<int> codes;
        for (DslrButtonModel* btn : dialog.buttonModels()) {
            types << btn->buttonType();
            codes << btn->dslrProperty()->propertyCode();
        }
        QCOMPARE(types, (QList<int>{0, 6, 7, 10, 15}));
        QCOMPARE(codes, (QList<int>{0xD017, 0xD01D, 0xD150, 0xD152, 0xD03B}));

        // Type 6 is bound to 0xD01D, and for this product (8, 3) codes to 806; hence the one
        // expected record. The calls with a null button and with an unbound one must add nothing
        // to it.
        DslrButtonModel* shade = dialog.getDslrButton(6);
        dialog.nikonSetWbTuneValue(shade, dialog.tuneValue(8, 3));
        dialog.nikonSetWbTuneValue(nullptr, 5);
        // A button bound to no property writes nothing.
        DslrButtonModel loose;
        dialog.nikonSetWbTuneValue(&loose, 5);
        QCOMPARE(camera->calls, (QStringList{QStringLiteral("write 0xd01d 806 0")}));
    }

    // With no camera the product id is 0, which falls to the row * 13 + column coding: 8 * 13 + 3
    // = 107.
    void tuneDialogWithoutCamera()
    {
        NikonWbTuneDialog dialog(nullptr, nullptr);
        QCOMPARE(dialog.productId(), ushort(0));
        QVERIFY(dialog.buttonModels().isEmpty());
        // The plain coding then.
        QCOMPARE(dialog.tuneValue(8, 3), 107);
    }

    // Each row gives a vendor and its property codes, then what the dialog should offer and, in
    // order, what saving should write. The records are compared as a whole list, so a changed
    // order of writes fails as much as a missing one.
    void commentByVendor_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<Codes>("codes");
        QTest::addColumn<QList<bool>>("has");      // artist, copyright, comment
        QTest::addColumn<QList<bool>>("enabled");  // artist, copyright, comment
        QTest::addColumn<QList<bool>>("switches"); // copyright, comment shown
        QTest::addColumn<int>("length");
        QTest::addColumn<QStringList>("writes");

        const Codes canon = {0xD1D0, 0xD1D1, 0xD115};
        QTest::newRow("Canon, every text") << 0x04A9 << canon << QList<bool>{true, true, true}
                                           << QList<bool>{true, true, true} << QList<bool>{false, false} << 64
                                           << QStringList{"write 0xd115 Night sky 0", "write 0xd1d1 (c) Example 0",
                                                          "write 0xd1d0 Ann Example 0"};
        QTest::newRow("Canon, artist only") << 0x04A9 << Codes{0xD1D0} << QList<bool>{true, false, false}
                                            << QList<bool>{true, false, false} << QList<bool>{false, false} << 64
                                            << QStringList{"write 0xd1d0 Ann Example 0"};
        const Codes nikon = {0xD072, 0xD073, 0xD090, 0xD091, 0xD053};
        QTest::newRow("Nikon with both switches")
            << 0x04B0 << nikon << QList<bool>{true, true, true} << QList<bool>{true, false, true}
            << QList<bool>{true, true} << 36
            << QStringList{"write 0xd090 Night sky 0", "write 0xd091 1 0", "write 0xd072 Ann Example 0",
                           "write 0xd073 (c) Example 0", "write 0xd053 0 0"};
        // The comment switch is asked for but the camera has no such
        // property: it never reaches the driver.
        QTest::newRow("Nikon without the comment switch")
            << 0x04B0 << Codes{0xD072, 0xD073, 0xD090, 0xD053} << QList<bool>{true, true, true}
            << QList<bool>{true, false, false} << QList<bool>{true, false} << 36
            << QStringList{"write 0xd090 Night sky 0", "write 0xd072 Ann Example 0", "write 0xd073 (c) Example 0",
                           "write 0xd053 0 0"};
        // The text exists but its switch property does not, so the comment counts as present and
        // yet not enabled. Saving writes it all the same.
        QTest::newRow("Nikon, comment only") << 0x04B0 << Codes{0xD090} << QList<bool>{false, false, true}
                                             << QList<bool>{false, false, false} << QList<bool>{false, false} << 36
                                             << QStringList{"write 0xd090 Night sky 0"};
        // The camera has the codes of both makers, yet nothing is offered or written: the vendor
        // id is checked before the properties. The length is then 255, the same as without a
        // camera.
        QTest::newRow("another maker with the same codes")
            << 0x04DA << (canon + nikon) << QList<bool>{false, false, false} << QList<bool>{false, false, false}
            << QList<bool>{false, false} << 255 << QStringList{};
    }

    void commentByVendor()
    {
        QFETCH(int, vendor);
        QFETCH(Codes, codes);
        QFETCH(QList<bool>, has);
        QFETCH(QList<bool>, enabled);
        QFETCH(QList<bool>, switches);
        QFETCH(int, length);
        QFETCH(QStringList, writes);

        std::unique_ptr<RecordingCamera> camera(makeCamera(quint16(vendor), 0x0001, codes));
        ImageCommentDialog dialog(nullptr, camera.get());
        QCOMPARE(dialog.dialogTitle(), QStringLiteral("Image comment"));
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        QCOMPARE((QList<bool>{dialog.hasArtist(), dialog.hasCopyright(), dialog.hasComment()}), has);
        QCOMPARE((QList<bool>{dialog.enableArtist(), dialog.enableCopyright(), dialog.enableComment()}), enabled);
        QCOMPARE((QList<bool>{dialog.showEnableCopyright(), dialog.showEnableComment()}), switches);
        QCOMPARE(dialog.artistLength(), length);
        QCOMPARE(dialog.copyrightLength(), length);
        QCOMPARE(dialog.commentLength(), length);
        QCOMPARE(dialog.artist(), has.at(0) ? QStringLiteral("Ann Example") : QString());
        QCOMPARE(dialog.copyright(), has.at(1) ? QStringLiteral("(c) Example") : QString());
        QCOMPARE(dialog.comment(), has.at(2) ? QStringLiteral("Night sky") : QString());

        // Nothing was edited, so this shows that saving writes the texts that are present, changed
        // or not, and that the dialog still holds its camera afterwards.
        dialog.saveComment();
        QCOMPARE(camera->calls, writes);
        QCOMPARE(dialog.device(), static_cast<DslrDeviceBase*>(camera.get()));
    }

    void commentEditsAreWritten()
    {
        std::unique_ptr<RecordingCamera> camera(makeCamera(0x04B0, 0x0001, {0xD072, 0xD073, 0xD090, 0xD091, 0xD053}));
        ImageCommentDialog dialog(nullptr, camera.get());
        QSignalSpy commentChanged(&dialog, &ImageCommentDialog::commentChanged);
        QSignalSpy switchChanged(&dialog, &ImageCommentDialog::enableCommentChanged);
        dialog.setComment(QStringLiteral("Milky way"));
        dialog.setComment(QStringLiteral("Milky way"));
        dialog.setEnableComment(false);
        dialog.setEnableCopyright(true);
        // A setter emits only on a change.
        QCOMPARE(commentChanged.count(), 1);
        QCOMPARE(switchChanged.count(), 1);
        dialog.saveComment();
        QCOMPARE(camera->calls.mid(0, 2), (QStringList{"write 0xd090 Milky way 0", "write 0xd091 0 0"}));
        QCOMPARE(camera->calls.last(), QStringLiteral("write 0xd053 1 0"));
    }

    void commentDialogWithoutCamera()
    {
        ImageCommentDialog dialog(nullptr, nullptr);
        QVERIFY(!dialog.hasArtist() && !dialog.hasCopyright() && !dialog.hasComment());
        QCOMPARE(dialog.commentLength(), 255);
        // No value to compare: the call has to return without touching the missing camera.
        dialog.saveComment();
    }

    void dialogsLetGoOfAClosedCamera_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("white-balance tune") << 0;
        QTest::newRow("comment") << 1;
        QTest::newRow("wireless flash") << 2;
    }

    // Emits the closing signal by hand while the camera object stays alive, so a write made
    // afterwards would still be recorded in calls and seen at the end.
    void dialogsLetGoOfAClosedCamera()
    {
        QFETCH(int, kind);
        std::unique_ptr<RecordingCamera> camera(makeCamera(0x04B0, 0x043F, {0xD017, 0xD072, 0xD090}));
        std::unique_ptr<UiDialogBase> dialog;
        if (kind == 0)
            dialog.reset(new NikonWbTuneDialog(nullptr, camera.get()));
        else if (kind == 1)
            dialog.reset(new ImageCommentDialog(nullptr, camera.get()));
        else
            dialog.reset(new NikonFlashDialog(nullptr, camera.get()));
        QSignalSpy closing(dialog.get(), &UiDialogBase::doCloseDialog);
        // Another camera closing is none of the dialog's business.
        std::unique_ptr<RecordingCamera> other(makeCamera(0x04B0, 0x043F, {}));
        // The sender is the dialog's own camera but the argument names another one, so the dialog
        // has to compare the argument and not rely on who sent the signal.
        emit camera->deviceClosed(other.get());
        QCOMPARE(closing.count(), 0);
        emit camera->deviceClosed(camera.get());
        emit camera->deviceClosed(camera.get());
        // Two signals must close the dialog once. The flash dialog expects 0 because it never took
        // this camera: the recording camera is no Nikon driver, as flashDialogWithoutNikonCamera()
        // shows.
        QCOMPARE(closing.count(), kind == 2 ? 0 : 1);
        if (auto* tune = qobject_cast<NikonWbTuneDialog*>(dialog.get())) {
            QVERIFY(!tune->device());
            QCOMPARE(tune->productId(), ushort(0));
            // Saving or tuning after the camera has gone is what a late click would do. The dialog
            // must drop it silently, whether or not the button still exists.
            tune->nikonSetWbTuneValue(tune->getDslrButton(0), 806);
        }
        if (auto* comment = qobject_cast<ImageCommentDialog*>(dialog.get())) {
            QVERIFY(!comment->device());
            comment->saveComment();
        }
        // Nothing is written to a camera that went.
        QVERIFY(camera->calls.isEmpty());
    }

    void flashDialogWithoutNikonCamera()
    {
        // The recording camera is no Nikon driver: the lists stay empty.
        std::unique_ptr<RecordingCamera> camera(makeCamera(0x04B0, 0x043F, {}));
        NikonFlashDialog dialog(nullptr, camera.get());
        QCOMPARE(dialog.dialogTitle(), QStringLiteral("Nikon flash settings"));
        QVERIFY(!dialog.device());
        QVERIFY(dialog.flashGroupList().isEmpty());
        QVERIFY(dialog.flashList().isEmpty());
        QSignalSpy changed(&dialog, &NikonFlashDialog::flashesChanged);
        // Adding a flash without a Nikon driver makes no model and sends no signal, whereas the
        // removal below reports a change even for an id that was never listed.
        dialog.onFlashAdded(5);
        QCOMPARE(changed.count(), 0);
        // An id without a model: only the signal.
        dialog.onFlashRemoved(5);
        QCOMPARE(changed.count(), 1);
    }

    // The shown name is the flash's name and its id; a blank or empty name is replaced by "Flash".
    // The id 4000000000 is above the signed 32-bit limit of 2147483647, so it would come out
    // negative if it were printed as an int.
    void flashNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << "SB-5000" << 1u << "SB-5000 1";
        QTest::newRow("blank") << "   " << 7u << "Flash 7";
        QTest::newRow("empty, large id") << "" << 4000000000u << "Flash 4000000000";
    }

    void flashNames()
    {
        QFETCH(QString, name);
        QFETCH(quint32, id);
        QFETCH(QString, shown);
        QCOMPARE(NikonFlashModel::flashName(name, id), shown);
    }

    // The models are made from null pointers and must answer with empty names, empty lists and
    // false. testFlash() has nothing to compare: it must simply return.
    void modelsWithoutTheirCameraObject()
    {
        NikonFlashModel flash(nullptr, nullptr, nullptr);
        QCOMPARE(flash.flashName(), QString());
        QVERIFY(!flash.canTest());
        flash.testFlash();
        NikonFlashGroupModel group(nullptr, nullptr, nullptr);
        QCOMPARE(group.groupName(), QString());
        QVERIFY(!group.isValid());
        QVERIFY(group.groupButtonList().isEmpty());
        PropertyDialog dialog(nullptr, nullptr);
        QVERIFY(!dialog.button());
        QCOMPARE(dialog.dialogTitle(), QString());
    }

    // Goes down into a folder, back up and then picks a file, counting signals at each step. The
    // pictures lie in a temporary folder, so the contents of the tree are known.
    void pickerWalksItsTree()
    {
        QTemporaryDir pictures;
        QVERIFY(pictures.isValid());
        QDir root(pictures.path());
        QVERIFY(root.mkpath(QStringLiteral("sub/deeper")));
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(root.filePath(QStringLiteral("top.jpg")), "JPG"));
        QVERIFY(image.save(root.filePath(QStringLiteral("sub/inner.jpg")), "JPG"));

        // This folder object is shared through the manager, so the path and filter set here
        // outlast the picker. RAW is chosen because it differs from the JPG filter the picker
        // sets, which makes both the change and the restoring visible.
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        QVERIFY(local);
        local->setFilePath(pictures.path());
        local->setImageFilter(DslrImageObject::FILTER_RAW);

        // Made with new because the test has to choose when it is destroyed: the old filter comes
        // back at that point and is checked right after the delete.
        auto* picker = new ImageSelectorDialog(nullptr, QStringLiteral("Select LV Ghost Image"), 1);
        QCOMPARE(picker->dialogTitle(), QStringLiteral("Select LV Ghost Image"));
        QCOMPARE(picker->images(), local);
        QCOMPARE(local->imageFilter(), int(DslrImageObject::FILTER_JPG));
        QSignalSpy shown(picker, &ImageSelectorDialog::imagesChanged);
        QSignalSpy chosen(picker, &ImageSelectorDialog::imageFileSelected);
        QSignalSpy closing(picker, &UiDialogBase::doCloseDialog);

        picker->uiLoaded();
        QCOMPARE(shown.count(), 1);
        // ".." of the top folder goes nowhere; null and the shown folder neither.
        DslrImageObject* up = parentEntry(local);
        QVERIFY(up);
        // Neither the top folder's ".." nor a null entry may change the shown folder or send a
        // signal, so the count stays at the 1 from uiLoaded().
        picker->imageClicked(up);
        picker->imageClicked(nullptr);
        QCOMPARE(picker->images(), local);
        QCOMPARE(shown.count(), 1);

        DslrImageObject* sub = childNamed(local, QStringLiteral("sub"));
        QVERIFY(sub);
        QCOMPARE(sub->imageObjectType(), int(DslrImageObject::OBJ_FOLDER));
        picker->imageClicked(sub);
        QCOMPARE(picker->images(), sub);
        QCOMPARE(shown.count(), 2);
        // The folder was scanned on the way in.
        QVERIFY(childNamed(sub, QStringLiteral("inner.jpg")));
        QVERIFY(childNamed(sub, QStringLiteral("deeper")));

        // Unlike the top folder's entry, this one leads back to its parent and counts as a third
        // change. Moving between folders must neither choose a picture nor close the dialog.
        picker->imageClicked(parentEntry(sub));
        QCOMPARE(picker->images(), local);
        QCOMPARE(shown.count(), 3);
        QVERIFY(chosen.isEmpty() && closing.isEmpty());

        DslrImageObject* top = childNamed(local, QStringLiteral("top.jpg"));
        QVERIFY(top);
        // A click on a file takes the other path: it sends the picture once and closes the dialog,
        // where a folder would have been opened.
        picker->imageClicked(top);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(qvariant_cast<DslrImageObject*>(chosen.first().first()), top);
        QCOMPARE(closing.count(), 1);

        delete picker;
        // The shared tree gets its own filter back.
        QCOMPARE(local->imageFilter(), int(DslrImageObject::FILTER_RAW));
        // Leaves the shared folder without a filter, so that RAW does not remain set for whoever
        // uses it next in this process.
        local->setImageFilter(DslrImageObject::FILTER_ALL);
    }
};

LQ_TEST_MAIN(TestCameraDialogs)
#include "tst_cameradialogs.moc"
