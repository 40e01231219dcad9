// The plugin's window, drawn without a host: at a rate the organ cannot play it says why above
// the organ panel; at a rate it plays, the line is gone. The panel's widgets and the host
// parameters follow each other both ways. Pictures of both windows are kept as artefacts.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "VelmoraPlugin.h"
#include "peer_mouse.h" // saveSnapshot
#include "ui/widgets/ConsoleWidgets.h"

namespace
{
using PluginControls::Info;

// The widget's value in host units.
double shownHostValue(juce::Component& w, const Info& info)
{
    if (auto* slider = dynamic_cast<juce::Slider*>(&w))
        return PluginControls::toHost(info, slider->getValue());
    if (auto* button = dynamic_cast<juce::Button*>(&w))
        return button->getToggleState() ? 1.0 : 0.0;
    if (auto* sw = dynamic_cast<LeslieSwitch3Way*>(&w))
        return sw->position;
    ADD_FAILURE() << "no value for " << info.key;
    return -1.0;
}

// A left-button event on a component, pressed at `pressedY`.
juce::MouseEvent mouseAt(juce::Component& component, float x, float y, float pressedY)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, { x, y }, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, now, { x, pressedY }, now, 1, false);
}

double hostValue(const juce::RangedAudioParameter& p) { return p.convertFrom0to1(p.getValue()); }

// Gestures the host hears, per parameter index.
struct GestureLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value01) override
    {
        if (index == watched)
            values.add(value01);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { begun.add(index); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ended.add(index); }
    int watched = -1;
    juce::Array<float> values; // of the watched parameter, 0..1
    juce::Array<int> begun, ended;
};

class PluginWindow : public ::testing::Test
{
protected:
    void open(double rate)
    {
        plugin.prepareToPlay(rate, 512);
        editor.reset(plugin.createEditorIfNeeded());
        window = dynamic_cast<PluginEditor*>(editor.get());
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        if (editor != nullptr)
        {
            plugin.editorBeingDeleted(editor.get());
            editor.reset();
        }
        plugin.releaseResources();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    VelmoraPlugin plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    PluginEditor* window = nullptr;
};

struct Case
{
    double rate;
    bool silent;
    const char* picture;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.rate << " Hz"; }

class PluginEditorTest : public PluginWindow, public ::testing::WithParamInterface<Case>
{
};

TEST_P(PluginEditorTest, SaysWhyItIsSilent)
{
    const Case c = GetParam();
    open(c.rate);
    const juce::String shown = window->getShownStatus();
    if (c.silent)
    {
        EXPECT_TRUE(shown.contains(juce::String((int) c.rate) + " Hz")) << shown;
        EXPECT_TRUE(shown.contains("44100 Hz or 48000 Hz")) << shown;
    }
    else
        EXPECT_TRUE(shown.isEmpty()) << shown;
    EXPECT_TRUE(velmora_test::saveSnapshot(*window, c.picture));
}

INSTANTIATE_TEST_SUITE_P(Rates, PluginEditorTest,
                         ::testing::Values(Case { 96000.0, true, "plugin_editor_96000.png" },
                                           Case { 48000.0, false, "plugin_editor_48000.png" }),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "At" + std::to_string((int) info.param.rate);
                         });

// Every host parameter has its widget on the panel, inside the window; the settings kept in the
// state only have none. A host change, from either end of a range, shows on the widget.
TEST_F(PluginWindow, HostChangesMoveEveryWidget)
{
    open(48000.0);
    const auto window_area = window->getLocalBounds();
    for (const Info& info : PluginControls::all())
    {
        auto* parameter = plugin.parameterFor(info.number);
        auto* w = window->widgetFor(info.number);
        if (parameter == nullptr)
        {
            EXPECT_EQ(w, nullptr) << info.key;
            continue;
        }
        ASSERT_NE(w, nullptr) << info.key;
        EXPECT_TRUE(w->isVisible()) << info.key;
        EXPECT_TRUE(window_area.contains(w->getBounds())) << info.key;
        const double ends[] = { PluginControls::toHost(info, info.maximum), PluginControls::toHost(info, info.minimum) };
        for (const double host : ends)
        {
            parameter->setValueNotifyingHost(parameter->convertTo0to1((float) host));
            // The attachment answers at once on the message thread.
            EXPECT_EQ(shownHostValue(*w, info), host)
                << info.key << " shows " << shownHostValue(*w, info) << " for " << host;
        }
    }
    // No two widgets overlap.
    for (const Info& a : PluginControls::all())
        for (const Info& b : PluginControls::all())
            if (a.number < b.number && window->widgetFor(a.number) && window->widgetFor(b.number)) {
                EXPECT_FALSE(window->widgetFor(a.number)->getBounds().intersects(
                    window->widgetFor(b.number)->getBounds()))
                    << a.key << " / " << b.key;
            }
}

// Dragging the upper 8' drawbar down pulls it out: the host's value rises toward 8, as one
// gesture the host is told about.
TEST_F(PluginWindow, DraggingADrawbarDownPullsItOut)
{
    open(48000.0);
    const auto id = Controls::drawbarId(0, 2);
    ASSERT_TRUE(id.has_value());
    const int number = (int) *id;
    auto* parameter = plugin.parameterFor(number);
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(2.0f));
    auto* drawbar = dynamic_cast<DrawbarComponent*>(window->widgetFor(number));
    ASSERT_NE(drawbar, nullptr);
    ASSERT_EQ(drawbar->getValue(), 6.0);

    GestureLog log;
    log.watched = parameter->getParameterIndex();
    plugin.addListener(&log);
    const float x = (float) drawbar->getWidth() / 2.0f;
    const float from = (float) drawbar->getHeight() / 4.0f;
    float y = from;
    drawbar->mouseDown(mouseAt(*drawbar, x, from, from));
    for (; y < (float) drawbar->getHeight(); y += 8.0f)
        drawbar->mouseDrag(mouseAt(*drawbar, x, y, from));
    drawbar->mouseUp(mouseAt(*drawbar, x, y, from));
    plugin.removeListener(&log);

    EXPECT_EQ(hostValue(*parameter), 8.0);
    EXPECT_EQ(drawbar->getValue(), 0.0);
    const int index = parameter->getParameterIndex();
    EXPECT_TRUE(log.begun.contains(index));
    EXPECT_TRUE(log.ended.contains(index));
    // Out step by step, never back in.
    ASSERT_FALSE(log.values.isEmpty());
    for (int i = 1; i < log.values.size(); ++i)
        EXPECT_GE(log.values[i], log.values[i - 1]);
}

// As on the console, a drawbar shows through its opening only: above it the rail hides the
// drawbar wherever it stands, so one pushed fully in shows its handle alone.
TEST_F(PluginWindow, OnlyItsOpeningShowsADrawbar)
{
    open(48000.0);
    const int number = (int) *Controls::drawbarId(0, 2);
    auto* parameter = plugin.parameterFor(number);
    ASSERT_NE(parameter, nullptr);
    const auto at = window->widgetFor(number)->getBounds();
    const int hidden = at.getHeight() - DrawbarComponent::shownHeight;
    ASSERT_GT(hidden, 0);
    std::vector<juce::Image> shots;
    for (const float host : { 0.0f, 8.0f }) // pushed in, pulled out
    {
        parameter->setValueNotifyingHost(parameter->convertTo0to1(host));
        shots.push_back(window->createComponentSnapshot(at));
    }
    const auto rowsDiffer = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            for (int x = 0; x < at.getWidth(); ++x)
                if (shots[0].getPixelAt(x, y) != shots[1].getPixelAt(x, y))
                    return true;
        return false;
    };
    EXPECT_FALSE(rowsDiffer(0, hidden)) << "the drawbar shows above its opening";
    EXPECT_TRUE(rowsDiffer(hidden, at.getHeight()));
    EXPECT_TRUE(velmora_test::saveSnapshot(*window, "plugin_editor_drawbars.png"));
}

// Switching a tab on and off writes its host parameter, every tab alike.
TEST_F(PluginWindow, TabsSetTheirParameters)
{
    open(48000.0);
    int tabs = 0;
    for (const Info& info : PluginControls::all())
        if (auto* tab = dynamic_cast<juce::Button*>(window->widgetFor(info.number)))
        {
            ++tabs;
            auto* parameter = plugin.parameterFor(info.number);
            for (const bool on : { true, false })
            {
                tab->setToggleState(on, juce::sendNotificationSync);
                EXPECT_EQ(hostValue(*parameter), on ? 1.0 : 0.0) << info.key;
            }
        }
    EXPECT_EQ(tabs, 7); // two vibrato, four percussion, the overdrive
}

// A press in each third of the rotary switch sets the host's speed, STOP, SLOW, FAST.
TEST_F(PluginWindow, PressingTheRotarySwitchSetsTheSpeed)
{
    open(48000.0);
    const int number = (int) ControlId::leslie;
    auto* parameter = plugin.parameterFor(number);
    auto* sw = dynamic_cast<LeslieSwitch3Way*>(window->widgetFor(number));
    ASSERT_NE(parameter, nullptr);
    ASSERT_NE(sw, nullptr);
    const float third = (float) sw->getWidth() / 3.0f, middle = (float) sw->getHeight() / 2.0f;
    for (const int position : { 2, 0, 1, 2 })
    {
        const float x = third * ((float) position + 0.5f);
        sw->mouseDown(mouseAt(*sw, x, middle, middle));
        sw->mouseUp(mouseAt(*sw, x, middle, middle));
        EXPECT_EQ(hostValue(*parameter), position);
        EXPECT_EQ(sw->position, position);
    }
}
} // namespace
