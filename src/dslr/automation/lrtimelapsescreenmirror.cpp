// The screen's mirror of its engine: getters with the fixed values shown
// while no engine is bound, setters that do nothing then, the engine's
// change signals re-emitted as the screen's own, and the engine's later
// list positions moved onto the screen's list buttons.

#include "automation/lrtimelapsescreen.h"

#include "automation/dslrlrtimelapse.h"
#include "shell/dslrbuttonmodel.h"

// Each getter asks the engine afresh on every call, so the screen holds no copy that could grow
// stale. The screen's name and the engine's getter are separate arguments because a few pairs
// differ: lrtDirection reads lrtAutoDirection, and autoNightTimeComp reads isAutoNightTimeComp.
// Type(...) around both results gives the conditional one common type, even where the engine
// returns a slightly different one.
#define LQ_LRT_GET(Type, name, engineGetter, fallback)                                                           \
    Type LrTimelapseScreen::name() const                                                                         \
    {                                                                                                            \
        DslrLrTimelapse* engine = m_lrTimelapse.data();                                                          \
        return engine ? Type(engine->engineGetter()) : Type(fallback);                                           \
    }

// The last argument is a display value for the unbound screen and is not written to an engine. The
// fallbacks are not uniformly zero: currentFrame and correctionFrameCount start at 1, frameCount
// at 0 and nightTimeCompFactor at 2.0.
LQ_LRT_GET(bool, isLrtAutoEnabled, isLrtAutoEnabled, false)
LQ_LRT_GET(bool, displayNextJpg, displayNextJpg, false)
LQ_LRT_GET(bool, displayAlwaysJpg, displayAlwaysJpg, false)
LQ_LRT_GET(double, referencePoint, referencePoint, 0.0)
LQ_LRT_GET(double, ntcReference, ntcReference, 0.0)
LQ_LRT_GET(double, calculatedAverage, calculatedAverage, 0.0)
LQ_LRT_GET(int, currentFrame, currentFrame, 1)
LQ_LRT_GET(int, correctionFrameCount, correctionFrameCount, 1)
LQ_LRT_GET(int, frameCount, frameCount, 0)
LQ_LRT_GET(qulonglong, elapsedTime, elapsedTime, 0)
LQ_LRT_GET(QString, lastCaptureTime, lastCaptureTime, QString())
LQ_LRT_GET(bool, reverseCorrection, reverseCorrection, false)
LQ_LRT_GET(bool, autoDirectionEnabled, autoDirectionEnabled, false)
LQ_LRT_GET(double, reversePercentage, reversePercentage, 0.0)
LQ_LRT_GET(bool, useAperture, useAperture, false)
LQ_LRT_GET(int, histogramMode, histogramMode, 0)
LQ_LRT_GET(int, regionHistogramMode, regionHistogramMode, 0)
LQ_LRT_GET(bool, regionEnabled, regionEnabled, false)
LQ_LRT_GET(int, lrtDirection, lrtAutoDirection, 0)
LQ_LRT_GET(bool, autoNightTimeComp, isAutoNightTimeComp, false)
LQ_LRT_GET(double, nightTimeCompFactor, nightTimeCompFactor, 2.0)
LQ_LRT_GET(QString, ntcStatusTxt, ntcStatusTxt, QString())

#undef LQ_LRT_GET

#define LQ_LRT_SET(Type, name, engineSetter)                                                                     \
    void LrTimelapseScreen::name(Type value)                                                                     \
    {                                                                                                            \
        if (DslrLrTimelapse* engine = m_lrTimelapse.data())                                                      \
            engine->engineSetter(value);                                                                         \
    }

LQ_LRT_SET(bool, setIsLrtAutoEnabled, setIsLrtAutoEnabled)
LQ_LRT_SET(bool, setDisplayNextJpg, setDisplayNextJpg)
LQ_LRT_SET(bool, setDisplayAlwaysJpg, setDisplayAlwaysJpg)
LQ_LRT_SET(bool, setReverseCorrection, setReverseCorrection)
LQ_LRT_SET(bool, setAutoDirectionEnabled, setAutoDirectionEnabled)
LQ_LRT_SET(double, setReversePercentage, setReversePercentage)
LQ_LRT_SET(bool, setUseAperture, setUseAperture)
LQ_LRT_SET(int, setHistogramMode, setHistogramMode)
LQ_LRT_SET(int, setRegionHistogramMode, setRegionHistogramMode)
LQ_LRT_SET(bool, setAutoNightTimeComp, setIsAutoNightTimeComp)
LQ_LRT_SET(double, setNightTimeCompFactor, setNightTimeCompFactor)

#undef LQ_LRT_SET

#define LQ_LRT_CALL(name)                                                                                        \
    void LrTimelapseScreen::name()                                                                               \
    {                                                                                                            \
        if (DslrLrTimelapse* engine = m_lrTimelapse.data())                                                      \
            engine->name();                                                                                      \
    }

LQ_LRT_CALL(incShutter)
LQ_LRT_CALL(decShutter)
LQ_LRT_CALL(incAperture)
LQ_LRT_CALL(decAperture)
LQ_LRT_CALL(incIso)
LQ_LRT_CALL(decIso)
LQ_LRT_CALL(incRefPoint)
LQ_LRT_CALL(decRefPoint)
LQ_LRT_CALL(setReferenceNow)

#undef LQ_LRT_CALL

void LrTimelapseScreen::incNightTimeComp()
{
    // The step is added to the engine's present factor, not to a value remembered by the screen,
    // so a change made elsewhere is the base of the next step. No upper limit is applied here.
    if (DslrLrTimelapse* engine = m_lrTimelapse.data())
        engine->setNightTimeCompFactor(engine->nightTimeCompFactor() + NightTimeCompStep);
}

void LrTimelapseScreen::decNightTimeComp()
{
    // One step down from any positive factor, even below zero: the engine
    // leaves the reference uncompensated for a factor that is not positive.
    DslrLrTimelapse* engine = m_lrTimelapse.data();
    // The test looks at the factor before the step, not after it. A factor of half a step is still
    // positive, so it goes to minus half a step; the next press then changes nothing, while
    // incNightTimeComp can still raise it again.
    if (engine && engine->nightTimeCompFactor() > 0)
        engine->setNightTimeCompFactor(engine->nightTimeCompFactor() - NightTimeCompStep);
}

// Call this once for each engine that is bound. A second call with the same engine would add a
// second set of connections, and each report would then run its slot twice. Connecting delivers no
// current values: a view learns about those through emitAll. The connections use the default type,
// so an engine on another thread has its reports queued to the screen's thread.
void LrTimelapseScreen::connectEngine(DslrLrTimelapse* engine)
{
    using E = DslrLrTimelapse;
    using S = LrTimelapseScreen;
    connect(engine, &E::renderLrtImage, this, &S::onRenderLrtImage);
    connect(engine, &E::isLrtAutoEnabledChanged, this, &S::onLrtIsLrtAutoEnabledChanged);
    connect(engine, &E::displayNextJpgChanged, this, &S::onLrtDisplayNextJpgChanged);
    connect(engine, &E::displayAlwaysJpgChanged, this, &S::onLrtDisplayAlwaysJpgChanged);
    connect(engine, &E::referencePointChanged, this, &S::onLrtReferencePointChanged);
    connect(engine, &E::ntcReferenceChanged, this, &S::onLrtNtcReferenceChanged);
    connect(engine, &E::calculatedAverageChanged, this, &S::onLrtCalculatedAverageChaaged);
    // Without a pool (ramping off) the average shown is the last sample's,
    // which the engine reports under its own name.
    connect(engine, &E::lastAverageChanged, this, &S::onLrtCalculatedAverageChaaged);
    connect(engine, &E::currentFrameChanged, this, &S::onLrtCurrentFrameChanged);
    // This report has two effects: its slot moves the frame-check button and also announces the
    // mirrored value. The direction report below works in the same way.
    connect(engine, &E::correctionFrameCountChanged, this, &S::onLrtCorrectionFrameCountChanged);
    connect(engine, &E::elapsedTimeChanged, this, &S::onLrtElapsedTimeChanged);
    connect(engine, &E::lastCaptureTimeChanged, this, &S::onLrtLastCaptureTimeChanged);
    connect(engine, &E::reverseCorrectionChanged, this, &S::onLrtReverseCorrectionChanged);
    // Two signals with similar names must stay apart. This one carries the on/off switch for
    // automatic direction, while lrtAutoDirectionChanged carries the direction itself and goes to
    // onLrtDirectionChanged. A swap would still compile, because bool and int convert to each
    // other, and true would then select row 1 of the direction button.
    connect(engine, &E::autoDirectionEnabledChanged, this, &S::onLrtAutoDirectionChanged);
    connect(engine, &E::reversePercentageChanged, this, &S::onLrtReversePercentageChanged);
    connect(engine, &E::useApertureChanged, this, &S::onLrtUseApertureChanged);
    connect(engine, &E::histogramModeChanged, this, &S::onLrtHistogramModeChanged);
    connect(engine, &E::regionHistogramModeChanged, this, &S::onLrtRegionHistogramModeChanged);
    connect(engine, &E::regionEnabledChanged, this, &S::onLrtRegionEnabledChanged);
    connect(engine, &E::frameCountChanged, this, &S::onLrtFrameCountChanged);
    // From here to poolSizeChanged the engine reports list positions or step numbers. Their slots
    // only move a button and emit no signal of the screen, since this file mirrors none of these
    // values with a getter.
    connect(engine, &E::slowestShutterIndexChanged, this, &S::onLrtSlowestShutterIndexChanged);
    connect(engine, &E::maxIsoIndexChanged, this, &S::onLrtMaxIsoIndexChanged);
    connect(engine, &E::minIsoIndexChanged, this, &S::onLrtMinIsoIndexChanged);
    connect(engine, &E::wideApertureIndexChanged, this, &S::onLrtWideApertureIndexChanged);
    connect(engine, &E::smallApertureIndexChanged, this, &S::onLrtSmallApertureIndexChanged);
    connect(engine, &E::lrtEvStepChanged, this, &S::onLrtEvStepChanged);
    connect(engine, &E::poolSizeChanged, this, &S::onLrtAvgPoolChanged);
    connect(engine, &E::lrtAutoDirectionChanged, this, &S::onLrtDirectionChanged);
    connect(engine, &E::isAutoNightTimeCompChanged, this, &S::onLrtAutoNightTimeCompChanged);
    connect(engine, &E::nightTimeCompFactorChanged, this, &S::onLrtNightTimeCompFactorChanged);
    connect(engine, &E::ntcStatusTxtChanged, this, &S::onLrtNtcStatuxTxtChanged);
    connect(engine, &E::gpsError, this, &S::onLrtGpsError);
}

// Tells the view to read everything again, for moments when many answers change at once, such as
// when the getters switch between an engine and their fallbacks. The signals carry no values. A
// new mirrored property needs its line here as well as its connection in connectEngine, or the
// view would keep showing the old value after such a switch.
void LrTimelapseScreen::emitAll()
{
    // The button properties come first, so a directly connected view has been told about its
    // buttons before it hears of the values below.
    emit captureSampleBtnChanged();
    emit lrtDirectionBtnChanged();
    emit slowestShutterBtnChanged();
    emit maxIsoBtnChanged();
    emit minIsoBtnChanged();
    emit wideApertureBtnChanged();
    emit smallApertureBtnChanged();
    emit intervalTimerBtnChanged();
    emit profileBtnChanged();
    emit settingsBtnChanged();
    emit lrtEvStepBtnChanged();
    emit frameCheckBtnChanged();
    emit avgPoolSizeBtnChanged();
    emit mocoBtnChanged();
    emit newSequenceBtnChanged();
    emit shutterBtnChanged();
    emit apertureBtnChanged();
    emit isoBtnChanged();
    emit lvBtnChanged();

    // This block matches the getters generated at the top of the file one for one; keep the two
    // lists in step.
    emit isLrtAutoEnabledChanged();
    emit displayNextJpgChanged();
    emit displayAlwaysJpgChanged();
    emit referencePointChanged();
    emit ntcReferenceChanged();
    emit calculatedAverageChanged();
    emit currentFrameChanged();
    emit correctionFrameCountChanged();
    emit frameCountChanged();
    emit elapsedTimeChanged();
    emit lastCaptureTimeChanged();
    emit reverseCorrectionChanged();
    emit autoDirectionEnabledChanged();
    emit reversePercentageChanged();
    emit useApertureChanged();
    emit histogramModeChanged();
    emit regionHistogramModeChanged();
    emit regionEnabledChanged();
    emit lrtDirectionChanged();
    emit autoNightTimeCompChanged();
    emit nightTimeCompFactorChanged();
    emit ntcStatusTxtChanged();
}

// The slots in this group drop the reported value, and the view fetches it through the getter.
// When reports are queued, the getter may already give a newer value than the one reported: a
// frame moving from 3 to 4 to 5 can cause two signals that both read 5. The last signal therefore
// leaves the view on the current state.
void LrTimelapseScreen::onLrtIsLrtAutoEnabledChanged(bool) { emit isLrtAutoEnabledChanged(); }
void LrTimelapseScreen::onLrtDisplayNextJpgChanged(bool) { emit displayNextJpgChanged(); }
void LrTimelapseScreen::onLrtDisplayAlwaysJpgChanged(bool) { emit displayAlwaysJpgChanged(); }
void LrTimelapseScreen::onLrtReferencePointChanged(qreal) { emit referencePointChanged(); }
void LrTimelapseScreen::onLrtNtcReferenceChanged(qreal) { emit ntcReferenceChanged(); }
// Takes no argument because two engine signals end here, calculatedAverageChanged and
// lastAverageChanged. Whichever one fired, the view reads calculatedAverage again.
void LrTimelapseScreen::onLrtCalculatedAverageChaaged() { emit calculatedAverageChanged(); }
void LrTimelapseScreen::onLrtCurrentFrameChanged(int) { emit currentFrameChanged(); }
void LrTimelapseScreen::onLrtElapsedTimeChanged() { emit elapsedTimeChanged(); }
void LrTimelapseScreen::onLrtLastCaptureTimeChanged() { emit lastCaptureTimeChanged(); }
void LrTimelapseScreen::onLrtReverseCorrectionChanged(bool) { emit reverseCorrectionChanged(); }
void LrTimelapseScreen::onLrtAutoDirectionChanged(bool) { emit autoDirectionEnabledChanged(); }
void LrTimelapseScreen::onLrtReversePercentageChanged(qreal) { emit reversePercentageChanged(); }
void LrTimelapseScreen::onLrtUseApertureChanged() { emit useApertureChanged(); }
void LrTimelapseScreen::onLrtHistogramModeChanged(int) { emit histogramModeChanged(); }
void LrTimelapseScreen::onLrtRegionHistogramModeChanged(int) { emit regionHistogramModeChanged(); }
void LrTimelapseScreen::onLrtRegionEnabledChanged(bool) { emit regionEnabledChanged(); }
void LrTimelapseScreen::onLrtFrameCountChanged(int) { emit frameCountChanged(); }
void LrTimelapseScreen::onLrtAutoNightTimeCompChanged(bool) { emit autoNightTimeCompChanged(); }
void LrTimelapseScreen::onLrtNightTimeCompFactorChanged(qreal) { emit nightTimeCompFactorChanged(); }
void LrTimelapseScreen::onLrtNtcStatuxTxtChanged(QString) { emit ntcStatusTxtChanged(); }

// A list button follows every later report of its engine value (a loaded
// profile, the settings dialog), the direction and frame-check buttons too.
void LrTimelapseScreen::onLrtSlowestShutterIndexChanged(int value) { selectIndex(slowestShutterBtn(), value); }
// The engine's index is used as the row without conversion or a range check here, so the button's
// list must keep the same order as the engine's list.
void LrTimelapseScreen::onLrtMaxIsoIndexChanged(int value) { selectIndex(maxIsoBtn(), value); }
void LrTimelapseScreen::onLrtMinIsoIndexChanged(int value) { selectIndex(minIsoBtn(), value); }
void LrTimelapseScreen::onLrtWideApertureIndexChanged(int value) { selectIndex(wideApertureBtn(), value); }
void LrTimelapseScreen::onLrtSmallApertureIndexChanged(int value) { selectIndex(smallApertureBtn(), value); }
// The engine counts its EV steps from 1 and the list counts its rows from 0: step 1 selects row 0,
// and step 3 selects row 2.
void LrTimelapseScreen::onLrtEvStepChanged(int value) { selectIndex(lrtEvStepBtn(), value - 1); }
// Unlike the EV step above, the pool value is itself the row, so a report of 0 selects row 0.
// Subtracting 1 here would show the neighbouring entry.
void LrTimelapseScreen::onLrtAvgPoolChanged(int value) { selectIndex(avgPoolSizeBtn(), value); }

// The button is moved before the signal goes out, so a slot that reacts to
// correctionFrameCountChanged and also looks at the button does not find the earlier row.
void LrTimelapseScreen::onLrtCorrectionFrameCountChanged(int value)
{
    // Frame counts start at 1, so a count of 1 is row 0 and a count of 4 is row 3.
    selectIndex(frameCheckBtn(), value - 1);
    emit correctionFrameCountChanged();
}

void LrTimelapseScreen::onLrtDirectionChanged(int value)
{
    // Direction values are rows already and need no offset, unlike the frame count above.
    selectIndex(lrtDirectionBtn(), value);
    emit lrtDirectionChanged();
}
