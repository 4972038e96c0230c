// Live view on the screen: what drawing a frame costs and how many frames the
// live-view item shows.
//
// (1) Per-frame cost at 1280 x 720: the Nikon driver's frame job (decode,
//     AF and detection areas, grid and crop frames, histogram panel, the
//     movie level bars, RGB, publishing) followed by the textured quad into
//     a framebuffer (glFinish included), against the same frames with every
//     overlay off, in the same run; median and 95th percentile, and the ratio
//     of the medians (goal <= 1.2).
// (2) Frames shown: the simulated Nikon over USB (umockdev) serving 1280 x 720
//     frames as fast as they are asked for, the Nikon driver, and an LvFbo in
//     a window bound to it; distinct pictures the item drew per second (read
//     from the number each picture carries), next to the frames the simulator
//     served.
//
// Run under umockdev-wrapper with a display (Mesa's software OpenGL is enough):
//   xvfb-run -a umockdev-wrapper build/bench/bench_lvrender [frames] [seconds]

#include "benchusbcamera.h"

#include "camera/dslrdevicebuttons.h"
#include "camera/lvfbo.h"
#include "core/dslrsettings.h"
#include "core/heaptuning.h"
#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "helper/texturedquadrenderer.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorusb.h"
#include "shell/qmlregistry.h"

#include "simcamera.h"
#include "simliveview.h"
#include "simproperty.h"
#include "simusbdevice.h"

#include "lqbenchratio.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace lqsim;

namespace {

constexpr int Width = 1280;
constexpr int Height = 720;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

using benchusb::spinUntil;

SimPersonality movieNikon()
{
    SimPersonality p = SimPersonality::nikon(0x0430);
    // Movie live view: the frames carry sound levels, drawn as level bars.
    p.setProperty(SimProperty::enumeration(0xD1A6, Dt::UInt8, 1u, {0u, 1u}));
    return p;
}

struct CostRow
{
    std::vector<double> ms;
    std::vector<double> jobMs;
    std::vector<double> drawMs;
};

// (1) One frame job plus one quad draw per iteration, overlays on or off.
bool measureCosts(int frames, double* ratio)
{
    SimCamera sim(movieNikon());
    sim.liveView().setSize(Width, Height);
    sim.openSession(1);
    sim.vendor().liveView = true;
    std::vector<QByteArray> containers;
    for (int n = 1; n <= 40; ++n) {
        SimRequest request;
        request.code = 0x9203;
        const SimReply reply = sim.handle(request);
        if (!reply.hasData || reply.data.size() <= 384)
            return false;
        containers.push_back(QByteArray(12, '\0') + reply.data);
    }
    auto* transport = new PtpCommunicatorUsb; // never started: only its product id is read
    transport->setUsbIds(0x04B0, 0x0430);
    PtpDeviceNikon nikon(transport);

    QOffscreenSurface surface;
    QOpenGLContext context;
    if (!context.create())
        return false;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return false;
    std::unique_ptr<QOpenGLFramebufferObject> fbo(TexturedQuadRenderer::createFramebufferObject(QSize(Width, Height)));
    fbo->bind();
    TexturedQuadRenderer quad;
    quad.initialize();
    QOpenGLFunctions* gl = context.functions();

    CostRow on, off;
    for (int i = 0; i < 2 * (frames + 20); ++i) {
        const bool overlays = i % 2 == 0; // interleaved, so both rows see the same machine
        QElapsedTimer t;
        t.start();
        LvData lv;
        // A different picture every time: the decoder need not decode the
        // same bytes twice, which would flatter whichever row came second.
        lv.frame = new DslrBuffer(containers[size_t(i) % containers.size()]);
        lv.showLvOsd = overlays;
        lv.lvGridDisplayMode = overlays ? 1 : 0;
        lv.lvCropingMode = overlays ? 1 : 0;
        lv.lvHistogramMode = overlays ? 1 : 0;
        nikon.processLvImage(&lv);
        if (!lv.published)
            return false;
        const double jobMs = t.nsecsElapsed() / 1e6;
        const cv::Mat frame = nikon.lvFrame();
        quad.draw(frame, Width, Height);
        gl->glFinish();
        const double ms = t.nsecsElapsed() / 1e6;
        if (i >= 40) {
            CostRow& row = overlays ? on : off;
            row.ms.push_back(ms);
            row.jobMs.push_back(jobMs);
            row.drawMs.push_back(ms - jobMs);
        }
    }
    quad.cleanup();
    fbo->release();
    fbo.reset();
    context.doneCurrent();

    *ratio = percentile(on.ms, 0.5) / percentile(off.ms, 0.5);
    std::printf("(1) frame job + quad draw, %d x %d, %d frames a row (ms; %s)\n", Width, Height, frames,
                lqbench::kDirection);
    std::printf("%-52s %8s %8s %8s %8s\n", "row", "p50", "p95", "job p50", "quad p50");
    std::printf("%-52s %8.2f %8.2f %8.2f %8.2f\n", "every overlay on (areas, grid, crop, histogram, bars)",
                percentile(on.ms, 0.5), percentile(on.ms, 0.95), percentile(on.jobMs, 0.5), percentile(on.drawMs, 0.5));
    std::printf("%-52s %8.2f %8.2f %8.2f %8.2f\n", "every overlay off (baseline)", percentile(off.ms, 0.5),
                percentile(off.ms, 0.95), percentile(off.jobMs, 0.5), percentile(off.drawMs, 0.5));
    std::printf("ratio of the medians: %.3fx the baseline (goal <= 1.2: %s)\n", *ratio,
                *ratio <= 1.2 ? "met" : "NOT met");
    return true;
}

// (2) The item in a window, bound to the Nikon over USB.
bool measureShown(int seconds)
{
    SimCamera sim(movieNikon());
    sim.liveView().setSize(Width, Height);
    SimUsbDevice usb(&sim);
    QString error;
    if (!usb.start(&error)) {
        std::printf("simulated USB camera did not start: %s\n", qPrintable(error));
        return false;
    }
    PtpCommunicatorUsb* transport = benchusb::openTransport(0x04B0, 0x0430);
    if (!transport)
        return false;
    auto* camera = new PtpDeviceNikon(transport);
    QPointer<DslrDeviceBase> guarded(camera);
    if (!benchusb::startCamera(camera))
        return false;
    camera->deviceSettings()->setLvHistogramMode(0);

    auto* buttons = new DslrDeviceButtons(nullptr, camera);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.12\nimport lvfbo 1.0\nLvFbo {}\n", QUrl());
    std::unique_ptr<LvFbo> item(qobject_cast<LvFbo*>(component.create()));
    if (!item) {
        std::printf("the live-view item did not load: %s\n", qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow view;
    view.setColor(Qt::black);
    view.resize(Width, Height);
    item->setParentItem(view.contentItem());
    item->setSize(QSizeF(Width, Height));
    view.show();
    item->setDeviceButtons(buttons);
    camera->changeLiveviewMode(true);
    if (!spinUntil([&] { return item->isRepaintTimerActive(); }, 15000)) {
        std::printf("live view did not start\n");
        return false;
    }
    spinUntil([&] { return !guarded->lvFrame().empty(); }, 10000);

    // The picture the renderer took at each synchronisation (the GUI thread
    // waits meanwhile).
    std::set<int> shown;
    bool counting = false;
    QObject::connect(&view, &QQuickWindow::afterSynchronizing, item.get(), [&] {
        if (!counting)
            return;
        const cv::Mat frame = item->currentFrame();
        if (!frame.empty()) {
            const int n = SimLiveView::readNumber(frame.data, frame.cols, frame.rows, int(frame.step));
            if (n >= 0)
                shown.insert(n);
        }
    }, Qt::DirectConnection);
    const int servedBefore = sim.liveViewFramesServed();
    counting = true;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    counting = false;
    const int served = sim.liveViewFramesServed() - servedBefore;

    item->setDeviceButtons(nullptr);
    item.reset();
    delete buttons;
    benchusb::closeCamera(camera);
    usb.stop();

    std::printf("(2) frames shown by LvFbo at %d x %d over %d s (%s render loop): %.1f/s distinct pictures drawn; "
                "the simulator served %.1f/s\n",
                Width, Height, seconds, qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP") ? "default" : qgetenv("QSG_RENDER_LOOP").constData(),
                shown.size() / double(seconds), served / double(seconds));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The program's allocator settings, as its main sets them.
    keepFrameBuffersInHeap();
    if (!SimUsbDevice::inMockEnvironment()) {
        std::printf("run this under umockdev-wrapper with a display: xvfb-run -a umockdev-wrapper %s\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    registerQmlTypes();
    const int frames = argc > 1 ? qMax(20, atoi(argv[1])) : 300;
    const int seconds = argc > 2 ? qMax(2, atoi(argv[2])) : 10;
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(home.path());
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);
    settings->setLiveViewAutoStart(false);

    double ratio = 0.0;
    if (!measureCosts(frames, &ratio))
        std::printf("(1) not measured\n");
    std::printf("\n");
    if (!measureShown(seconds))
        std::printf("(2) not measured\n");
    return 0;
}
