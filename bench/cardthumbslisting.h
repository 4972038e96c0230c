#pragma once
// The download bench's card-listing side, in a process of its own: this
// program started again with "--cardthumbs list|thumbs <objects> <vendor>
// <product>". It opens the camera behind the PTP/IP front-end on 127.0.0.1
// through the device manager as the application does (generic PTP driver),
// prints "ready" and waits for a line on its standard input (the bench
// clears the camera's log meanwhile); then it lists the card into the
// image tree ("list") and, for "thumbs", has every listed picture's
// thumbnail made as the grid has it made when the picture comes into view
// (its node asks the thumbnail loader, which asks the camera). It prints
// "done" when every thumbnail has reported, and exits.

#include "benchusbcamera.h"
#include "gallerywindowdownload.h"

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpdevicebase.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace cardthumbs {

inline int fail(const char* why)
{
    std::printf("card side: %s\n", why);
    std::fflush(stdout);
    _exit(1);
}

// argv: program --cardthumbs list|thumbs objects vendorId productId
inline int cardMain(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    const bool thumbs = qstrcmp(argv[2], "thumbs") == 0;
    const int objects = atoi(argv[3]);
    const quint16 vendorId = quint16(strtoul(argv[4], nullptr, 16));
    const quint16 productId = quint16(strtoul(argv[5], nullptr, 16));

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lqcard-XXXXXX"));
    gallerybench::useScratchHome(home);
    QLoggingCategory::setFilterRules(QStringLiteral("lq.*.debug=false\nlq.*.warning=false"));

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenquarters"));
    QCoreApplication::setApplicationName(QStringLiteral("qLumenquarters"));
    DslrSettings* settings = DslrSettings::instance();
    // Thumbnails are cached as the application caches them.
    settings->initialize();
    settings->setSavePath(home.path());
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);

    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), PtpCommunicatorPtpIp::DefaultPort);
    transport->setUsbIds(vendorId, productId);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    QPointer<PtpCommunicatorPtpIp> guardedTransport(transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!benchusb::spinUntil([&] { return guardedTransport && guardedTransport->isInitialized(); }, 20000))
        return fail("the PTP/IP transport did not open the camera");
    QPointer<PtpDeviceBase> device = new PtpDeviceBase(transport);
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    manager->onDslrDeviceCraeted(device);
    if (!benchusb::spinUntil([&] { return device && manager->activeDevice() == device; }, 30000))
        return fail("the camera did not open");
    const QUuid id = device->deviceId();
    if (!benchusb::spinUntil([&] { return gallerybench::cardNode(id) != nullptr; }, 20000))
        return fail("no card in the image tree");
    DslrImageObject* card = gallerybench::cardNode(id);

    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);

    card->refresh();
    auto listed = [card] {
        int n = 0;
        for (const DslrImageObject* child : card->itemList())
            n += child->isImage() ? 1 : 0;
        return n;
    };
    if (!benchusb::spinUntil([&] { return listed() == objects; }, 300000))
        return fail("the card was not listed");
    if (thumbs) {
        // Each node reports once its thumbnail is made or refused.
        int reported = 0;
        int asked = 0;
        for (DslrImageObject* child : card->itemList()) {
            if (!child->isImage())
                continue;
            QObject::connect(child, &DslrImageObject::thumbPathChanged, &app, [&reported] { ++reported; });
            child->thumbPath();
            ++asked;
        }
        if (!benchusb::spinUntil([&] { return reported >= asked; }, 300000))
            return fail("not every thumbnail reported");
    }
    std::printf("done\n");
    std::fflush(stdout);
    _exit(0);
}

} // namespace cardthumbs
