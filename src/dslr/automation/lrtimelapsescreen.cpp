#include "automation/lrtimelapsescreen.h"

#include "automation/dslrlrtimelapse.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"

LrTimelapseScreen::LrTimelapseScreen(QObject* parent)
    : UiScreenBase(parent, QStringLiteral("LrTimelapseScreen.qml"))
{
}

DslrButtonModel* LrTimelapseScreen::lvBtn() const
{
    DslrDeviceButtons* buttons = deviceButtons();
    return buttons ? buttons->getDslrButton(5) : nullptr;
}

void LrTimelapseScreen::bindEngine(DslrLrTimelapse* engine)
{
    if (m_lrTimelapse)
        disconnect(m_lrTimelapse.data(), nullptr, this, nullptr);
    clearButtons();
    m_lrTimelapse = engine;
    if (engine) {
        engine->setIsLrtMode(true);
        DslrButtonModel* evStep = addTextButton(LrtEvStepButton, QStringLiteral("-"));
        evStep->setDialogTitle(QStringLiteral("Ev Step"));
        DslrButtonModel* frameCheck = addTextButton(FrameCheckButton, QStringLiteral("-"));
        frameCheck->setDialogTitle(QStringLiteral("Frame check count"));
        for (int frames = 2; frames <= 6; ++frames)
            frameCheck->addListItem(QStringLiteral("%1 frame").arg(frames), frames - 1);
        frameCheck->setItemIndex(engine->correctionFrameCount() - 1);
        DslrButtonModel* pool = addTextButton(AvgPoolSizeButton, QStringLiteral("-"));
        pool->setDialogTitle(QStringLiteral("Averages Pool Size"));
        pool->addListItem(QStringLiteral("OFF"), 0);
        pool->addListItem(QStringLiteral("3 avg."), 1);
        pool->addListItem(QStringLiteral("5 avg."), 2);
        pool->setItemIndex(engine->poolSize());
        fillEvStepList();

        connect(engine, &DslrLrTimelapse::isLrtAutoEnabledChanged, this, &LrTimelapseScreen::isLrtAutoEnabledChanged);
        connect(engine, &DslrLrTimelapse::reverseCorrectionChanged, this,
                &LrTimelapseScreen::reverseCorrectionChanged);
        connect(engine, &DslrLrTimelapse::autoDirectionEnabledChanged, this,
                &LrTimelapseScreen::autoDirectionEnabledChanged);
        connect(engine, &DslrLrTimelapse::reversePercentageChanged, this,
                &LrTimelapseScreen::reversePercentageChanged);
        connect(engine, &DslrLrTimelapse::useApertureChanged, this, &LrTimelapseScreen::useApertureChanged);
        connect(engine, &DslrLrTimelapse::lrtEvStepChanged, this, &LrTimelapseScreen::onLrtEvStepChanged);
        connect(engine, &DslrLrTimelapse::correctionFrameCountChanged, this,
                &LrTimelapseScreen::onLrtCorrectionFrameCountChanged);
        connect(engine, &DslrLrTimelapse::poolSizeChanged, this, &LrTimelapseScreen::onLrtAvgPoolChanged);
    }
    emitAll();
}

void LrTimelapseScreen::emitAll()
{
    emit lrtEvStepBtnChanged();
    emit frameCheckBtnChanged();
    emit avgPoolSizeBtnChanged();
    emit lvBtnChanged();
    emit isLrtAutoEnabledChanged();
    emit reverseCorrectionChanged();
    emit autoDirectionEnabledChanged();
    emit reversePercentageChanged();
    emit useApertureChanged();
}

void LrTimelapseScreen::fillEvStepList()
{
    DslrButtonModel* button = lrtEvStepBtn();
    DslrDeviceButtons* buttons = deviceButtons();
    DslrDeviceBase* device = buttons ? buttons->device() : nullptr;
    if (!button || !device)
        return;
    button->clearListItems();
    const double step = device->evStepValue();
    const int count = step == 1.0 ? 2 : (step == 0.5 ? 4 : 6);
    for (int i = 1; i <= count; ++i)
        button->addListItem(QStringLiteral("%1 EV").arg(i * step, 0, 'f', 2), i - 1);
    if (m_lrTimelapse)
        button->setItemIndex(m_lrTimelapse->lrtEvStep() - 1);
}

void LrTimelapseScreen::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn || !m_lrTimelapse)
        return;
    switch (btn->buttonType()) {
    case LrtEvStepButton:
    case FrameCheckButton:
    case AvgPoolSizeButton:
        openDialog(new PropertyDialog(screenManagerObject(), btn));
        break;
    default:
        break;
    }
}

void LrTimelapseScreen::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    if (!btn || !m_lrTimelapse)
        return;
    switch (btn->buttonType()) {
    case LrtEvStepButton:
        m_lrTimelapse->setLrtEvStep(index + 1);
        break;
    case FrameCheckButton:
        m_lrTimelapse->setCorrectionFrameCount(index + 1);
        break;
    case AvgPoolSizeButton:
        m_lrTimelapse->setPoolSize(index);
        break;
    default:
        break;
    }
}

void LrTimelapseScreen::onLrtEvStepChanged(int value)
{
    if (DslrButtonModel* button = lrtEvStepBtn())
        button->setItemIndex(value - 1);
}

void LrTimelapseScreen::onLrtCorrectionFrameCountChanged(int value)
{
    if (DslrButtonModel* button = frameCheckBtn())
        button->setItemIndex(value - 1);
}

void LrTimelapseScreen::onLrtAvgPoolChanged(int value)
{
    if (DslrButtonModel* button = avgPoolSizeBtn())
        button->setItemIndex(value);
}

bool LrTimelapseScreen::isLrtAutoEnabled() const
{
    return m_lrTimelapse && m_lrTimelapse->isLrtAutoEnabled();
}

bool LrTimelapseScreen::reverseCorrection() const
{
    return m_lrTimelapse && m_lrTimelapse->reverseCorrection();
}

bool LrTimelapseScreen::autoDirectionEnabled() const
{
    return m_lrTimelapse && m_lrTimelapse->autoDirectionEnabled();
}

double LrTimelapseScreen::reversePercentage() const
{
    return m_lrTimelapse ? m_lrTimelapse->reversePercentage() : 0.0;
}

bool LrTimelapseScreen::useAperture() const
{
    return m_lrTimelapse && m_lrTimelapse->useAperture();
}

void LrTimelapseScreen::setIsLrtAutoEnabled(bool value)
{
    if (m_lrTimelapse)
        m_lrTimelapse->setIsLrtAutoEnabled(value);
}

void LrTimelapseScreen::setReverseCorrection(bool value)
{
    if (m_lrTimelapse)
        m_lrTimelapse->setReverseCorrection(value);
}

void LrTimelapseScreen::setAutoDirectionEnabled(bool value)
{
    if (m_lrTimelapse)
        m_lrTimelapse->setAutoDirectionEnabled(value);
}

void LrTimelapseScreen::setReversePercentage(double value)
{
    if (m_lrTimelapse)
        m_lrTimelapse->setReversePercentage(value);
}

void LrTimelapseScreen::setUseAperture(bool value)
{
    if (m_lrTimelapse)
        m_lrTimelapse->setUseAperture(value);
}
