/*
 * Shows the plugin's parameters as console widgets at fixed places. The constructor runs
 * createWidget over the control table, which stores a widget and its parameter attachment under
 * the control's number. The attachment works both ways: a host change sets the widget without
 * notifying it, and a player's move goes to the host as a gesture. resized finds each widget's
 * place through placeOf, while paint draws the background, the wells and the rotary switch's name.
 * A timer polls the plugin for its status text.
 */
#include "PluginEditor.h"

#include "VelmoraPlugin.h"
#include "ui/widgets/ConsoleWidgets.h"

namespace
{
using Controls::Kind;
using Controls::Panel;
using PluginControls::Info;

constexpr int MARGIN = 12, TITLE_WIDTH = 120, TITLE_HEIGHT = 30;
constexpr int STATUS_POLL_MS = 250;
// The drawbars as on the console: upper, pedal, lower, each group in its well.
constexpr int DRAWBAR_TOP = 58, DRAWBAR_WIDTH = 26, DRAWBAR_HEIGHT = 220, GROUP_GAP = 18;
constexpr int MANUAL_ORDER[Controls::numManuals] = { 0, 2, 1 };
constexpr int GROUP_CAPTION_HEIGHT = 16;
// Right of the drawbars: the tabs, then the vibrato selector and the rotary switch.
constexpr int PANEL_X = 632, TAB_TOP = 64, TAB_WIDTH = 30, TAB_HEIGHT = 60, TAB_SPACING = 33, TAB_GROUP_GAP = 12;
constexpr int SELECTOR_TOP = 164, SELECTOR_SIZE = 76;
constexpr int SWITCH_WIDTH = 120, SWITCH_HEIGHT = 20;
// Under the drawbars: the knobs in a row.
constexpr int KNOB_TOP = 316, KNOB_WIDTH = 64, KNOB_HEIGHT = 76, KNOB_SPACING = 84;

const juce::Colour CONSOLE { 0xff2a2a2a };
const juce::Colour WELL { 0xff1e1a17 };
const juce::Colour CAPTION { 0xffd8cbb0 };
const juce::Colour ARMED { 0xffff8000 };

const char* const MANUAL_NAMES[Controls::numManuals] = { "Upper", "Lower", "Pedal" };

// Adds up the groups to the left of the wanted one. The first in MANUAL_ORDER starts at 12 + 4 =
// 16; each group passed adds 26 per drawbar and a gap of 18.
int drawbarGroupX(int manual)
{
    int x = MARGIN + 4;
    for (int m : MANUAL_ORDER)
    {
        if (m == manual)
            return x;
        x += Controls::drawbarCount(m) * DRAWBAR_WIDTH + GROUP_GAP;
    }
    return x;
}

juce::Rectangle<int> drawbarGroup(int manual)
{
    return { drawbarGroupX(manual), DRAWBAR_TOP, Controls::drawbarCount(manual) * DRAWBAR_WIDTH, DRAWBAR_HEIGHT };
}

// The part of a group the rail leaves open.
juce::Rectangle<int> drawbarOpening(int manual)
{
    // Cuts from the top, so the lowest shownHeight pixels of the group stay open.
    return drawbarGroup(manual).withTrimmedTop(DRAWBAR_HEIGHT - DrawbarComponent::shownHeight);
}

// The band above the openings: the console's colour, a chrome strip over each opening and the
// manual's name. It takes no clicks, so a drag may start on a drawbar's hidden part, as on the
// console.
struct DrawbarRail : juce::Component
{
    DrawbarRail() { setInterceptsMouseClicks(false, false); }

    static juce::Rectangle<int> area()
    {
        // Reaches from the top of the drawbars to the top of the openings. Any manual's opening
        // would do for the lower edge, as all share one top and height. The 4 pixels at each side
        // match the overhang of the strips and wells.
        const auto first = drawbarGroup(MANUAL_ORDER[0]), last = drawbarGroup(MANUAL_ORDER[Controls::numManuals - 1]);
        return first.getUnion(last).withBottom(drawbarOpening(0).getY()).expanded(4, 0);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(CONSOLE);
        g.setFont(juce::Font(12.0f, juce::Font::bold));
        for (int manual = 0; manual < Controls::numManuals; ++manual)
        {
            // The layout helpers give editor coordinates; subtracting the rail's own position
            // turns them into the ones it paints in.
            const auto opening = drawbarOpening(manual) - getPosition();
            const auto strip = opening.withY(opening.getY() - 14).withHeight(7).expanded(4, 0).toFloat();
            g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xffe8e8e8), strip.getY(),
                                                             juce::Colour(0xff7a7a7a), strip.getBottom()));
            g.fillRoundedRectangle(strip, 2.0f);
            g.setColour(CAPTION);
            g.drawText(MANUAL_NAMES[manual], opening.withY(strip.toNearestInt().getY() - GROUP_CAPTION_HEIGHT - 6)
                                                 .withHeight(GROUP_CAPTION_HEIGHT),
                       juce::Justification::centred, false);
        }
    }
};

// Where a host parameter's widget sits: the console's panel and slot where it has one, after the
// console's own widgets of its kind otherwise. `nth` counts the widgets of the same group before it.
juce::Rectangle<int> placeOf(const Info& info, int nth)
{
    // Indexing by control number needs the console's rows to be in the order of their ids. The
    // overdrive controls have no row and get null.
    const Controls::Row* row = info.number < Controls::count ? &Controls::rows()[(size_t) info.number] : nullptr;
    switch (info.kind)
    {
        case Kind::drawbar:
            // No null test is needed here: the two controls without a row are a toggle and a knob.
            return drawbarGroup(row->manual).withWidth(DRAWBAR_WIDTH).translated(row->index * DRAWBAR_WIDTH, 0);
        case Kind::toggle:
        {
            // Vibrato tabs, percussion tabs, then the plugin's own.
            int x = PANEL_X;
            // Vibrato tabs start at 632, percussion tabs at 632 + 66 + 12 = 710, and the plugin's
            // own at 710 + 132 + 12 = 854. A tab without a row takes both steps.
            if (row == nullptr || row->panel == Panel::percussionTabs)
                x += 2 * TAB_SPACING + TAB_GROUP_GAP;
            if (row == nullptr)
                x += 4 * TAB_SPACING + TAB_GROUP_GAP;
            return { x + TAB_SPACING * (row != nullptr ? row->slot : nth), TAB_TOP, TAB_WIDTH, TAB_HEIGHT };
        }
        case Kind::selector: return { PANEL_X, SELECTOR_TOP, SELECTOR_SIZE, SELECTOR_SIZE };
        case Kind::rotary:
            return { PANEL_X + SELECTOR_SIZE + 30, SELECTOR_TOP + (SELECTOR_SIZE - SWITCH_HEIGHT) / 2 + 6, SWITCH_WIDTH,
                     SWITCH_HEIGHT };
        // Knobs go by their count, not by a slot: the first is at x 22, the second at 106.
        case Kind::knob: return { MARGIN + 10 + KNOB_SPACING * nth, KNOB_TOP, KNOB_WIDTH, KNOB_HEIGHT };
    }
    return {};
}

// A slider in console values bound to a parameter in host values: a drag is one gesture.
void bindSlider(juce::Slider& slider, const Info& info, juce::RangedAudioParameter& parameter,
                std::unique_ptr<juce::ParameterAttachment>& attachment)
{
    // The step of 1 binds only the slider. A parameter at 63.5 keeps that value until the player
    // moves the knob, because the update below sends no notification.
    slider.setRange(info.minimum, info.maximum, 1.0);
    attachment = std::make_unique<juce::ParameterAttachment>(parameter, [&slider, i = &info](float host) {
        slider.setValue(PluginControls::fromHost(*i, host), juce::dontSendNotification);
    });
    auto* a = attachment.get();
    // Shared by the callbacks that outlive this function; it tells a change within a drag from any
    // other.
    auto dragging = std::make_shared<bool>(false);
    slider.onDragStart = [a, dragging] {
        *dragging = true;
        a->beginGesture();
    };
    slider.onDragEnd = [a, dragging] {
        *dragging = false;
        a->endGesture();
    };
    slider.onValueChange = [a, dragging, &slider, i = &info] {
        const auto host = (float) PluginControls::toHost(*i, slider.getValue());
        // Within a drag the gesture is already open, so the host gets one gesture for the whole
        // movement. A change outside a drag needs a beginning and an end of its own.
        if (*dragging)
            a->setValueAsPartOfGesture(host);
        else
            a->setValueAsCompleteGesture(host);
    };
}
} // namespace

PluginEditor::PluginEditor(VelmoraPlugin& p) : juce::AudioProcessorEditor(p), plugin(p)
{
    setLookAndFeel(&lookAndFeel);
    title.setText("Velmora", juce::dontSendNotification);
    title.setFont(juce::Font(22.0f, juce::Font::bold));
    title.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(title);
    status.setColour(juce::Label::textColourId, ARMED);
    status.setFont(juce::Font(13.0f));
    status.setJustificationType(juce::Justification::centredLeft);
    // A scale of 1 keeps the label from squeezing long text to fit.
    status.setMinimumHorizontalScale(1.0f);
    addChildComponent(status);
    for (const Info& info : PluginControls::all())
        createWidget(info);
    // Added after the widgets because later children are painted on top: the rail has to cover the
    // upper part of the drawbars.
    drawbarRail = std::make_unique<DrawbarRail>();
    addAndMakeVisible(*drawbarRail);
    // Shows a waiting status at once instead of after the first 250 ms. It may call resized, so
    // the widgets and the rail must exist by now; setSize then lays everything out.
    timerCallback();
    setSize(width, height);
    startTimer(STATUS_POLL_MS);
}

PluginEditor::~PluginEditor()
{
    stopTimer();
    // The attachments go while the widgets still exist, so no parameter change can call back into
    // a destroyed widget. The look-and-feel must likewise be detached before it is destroyed.
    attachments = {};
    setLookAndFeel(nullptr);
}

void PluginEditor::createWidget(const Info& info)
{
    auto* parameter = plugin.parameterFor(info.number);
    // A control without a parameter gets no widget or attachment. Its entry in widgets stays null,
    // which resized and paint test for.
    if (parameter == nullptr)
        return;
    const auto n = (size_t) info.number;
    auto& attachment = attachments[n];
    std::unique_ptr<juce::Component> w;
    switch (info.kind)
    {
        case Kind::drawbar:
        case Kind::knob:
        case Kind::selector:
        {
            std::unique_ptr<juce::Slider> slider;
            const Controls::Row* row = info.number < Controls::count ? &Controls::rows()[n] : nullptr;
            if (info.kind == Kind::drawbar)
                slider = std::make_unique<DrawbarComponent>(info.caption, row->manual == 2);
            else if (info.kind == Kind::selector)
                slider = std::make_unique<VibratoTypeKnob>(info.caption);
            else
                slider = std::make_unique<RotaryKnobComponent>(info.caption);
            // A colour of 0 in the row leaves the slider's own fill colour in place.
            if (row != nullptr && row->fillColour != 0)
                slider->setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(row->fillColour));
            // The callbacks hold the address of the slider itself, which does not change when
            // ownership moves to w and then to widgets.
            bindSlider(*slider, info, *parameter, attachment);
            w = std::move(slider);
            break;
        }
        case Kind::toggle:
        {
            const Controls::Row* row = info.number < Controls::count ? &Controls::rows()[n] : nullptr;
            std::unique_ptr<TwoLineTab> tab;
            if (row != nullptr && row->panel == Panel::vibratoTabs)
                tab = std::make_unique<VibButtonComponent>(info.caption, info.subCaption);
            else
                tab = std::make_unique<PercussionButtonComponent>(info.caption, info.subCaption);
            auto* t = tab.get();
            attachment = std::make_unique<juce::ParameterAttachment>(*parameter, [t](float host) {
                // The same threshold as in clampTo, so exactly 0.5 shows as off. Without
                // dontSendNotification the update could be taken for a move by the player.
                t->setToggleState(host > 0.5f, juce::dontSendNotification);
            });
            tab->onClick = [t, a = attachment.get()] {
                a->setValueAsCompleteGesture(t->getToggleState() ? 1.0f : 0.0f);
            };
            w = std::move(tab);
            break;
        }
        case Kind::rotary:
        {
            auto sw = std::make_unique<LeslieSwitch3Way>();
            auto* s = sw.get();
            attachment = std::make_unique<juce::ParameterAttachment>(*parameter, [s](float host) {
                // Rounding and limiting keep the cast within the three positions: 1.4 gives 1 and
                // anything above 2 gives 2. The field is set directly, so the repaint has to be
                // asked for.
                s->position = (LeslieSwitch3Way::Position) juce::jlimit(0, 2, juce::roundToInt(host));
                s->repaint();
            });
            sw->onPositionChanged = [a = attachment.get()](int position) {
                a->setValueAsCompleteGesture((float) position);
            };
            w = std::move(sw);
            break;
        }
    }
    // Runs the attachment's callback with the parameter's present value, so the widget starts in
    // step with the plugin. It must follow the switch, which creates the attachment.
    attachment->sendInitialUpdate();
    addAndMakeVisible(*w);
    widgets[n] = std::move(w);
}

void PluginEditor::timerCallback()
{
    const juce::String text = plugin.getStatusText();
    // Nothing changed, so the layout is left alone; otherwise it would be redone four times a
    // second. Visibility is compared as well, since the label is shown only while it has text.
    if (text == status.getText() && status.isVisible() == text.isNotEmpty())
        return;
    status.setText(text, juce::dontSendNotification);
    status.setVisible(text.isNotEmpty());
    resized();
}

void PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(CONSOLE);
    // A warm rule under the title, as on the console's panels.
    auto rule = getLocalBounds().reduced(MARGIN, 0).withY(MARGIN + TITLE_HEIGHT + 2).withHeight(2).toFloat();
    g.setGradientFill(juce::ColourGradient(ARMED, rule.getX(), 0, ARMED.withAlpha(0.0f), rule.getRight(), 0, false));
    g.fillRect(rule);

    // The wells of the openings; the rail above them names the manuals.
    for (int manual = 0; manual < Controls::numManuals; ++manual)
    {
        // Painted by the editor itself and so beneath its children: the drawbars lie on the wells,
        // which show 4 pixels around each opening.
        g.setColour(WELL);
        g.fillRoundedRectangle(drawbarOpening(manual).expanded(4, 4).toFloat(), 4.0f);
    }
    // The rotary switch paints its three positions; its name goes above it.
    g.setColour(CAPTION);
    g.setFont(juce::Font(11.0f));
    for (const Info& info : PluginControls::all())
        if (info.kind == Kind::rotary && widgets[(size_t) info.number] != nullptr)
        {
            // Taken from the widget's present bounds, so the name follows wherever resized has put
            // the switch.
            const auto at = widgets[(size_t) info.number]->getBounds();
            g.drawText(info.caption, at.withY(at.getY() - 18).withHeight(15), juce::Justification::centred, false);
        }
}

void PluginEditor::resized()
{
    auto top = getLocalBounds().reduced(MARGIN).removeFromTop(TITLE_HEIGHT);
    title.setBounds(top.removeFromLeft(TITLE_WIDTH));
    // Negative trims enlarge: the title row from 12 to 42 becomes 6 to 46, giving the status text
    // more height than the title.
    status.setBounds(top.withTrimmedTop(-6).withTrimmedBottom(-4));
    // Counted only for controls that have a widget, so one without leaves no gap. The table's
    // order decides the sequence, which puts the overdrive character knob after the console's
    // knobs.
    int knobs = 0, ownTabs = 0;
    for (const Info& info : PluginControls::all())
        if (auto* w = widgets[(size_t) info.number].get())
        {
            int nth = 0;
            if (info.kind == Kind::knob)
                nth = knobs++;
            else if (info.kind == Kind::toggle && info.number >= Controls::count)
                nth = ownTabs++;
            w->setBounds(placeOf(info, nth));
        }
    if (drawbarRail != nullptr)
        drawbarRail->setBounds(DrawbarRail::area());
}
