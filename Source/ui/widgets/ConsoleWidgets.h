// The organ console's own widgets: drawbar, knobs, two-line tabs, the three-way rotary
// switch and the console picture. They paint and report gestures; the console wires them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "ConsoleArtwork.h"

// The font made narrower (never taller or shorter) until the text fits the width.
inline juce::Font fittedFont(juce::Font font, const juce::String& text, float width)
{
    const float natural = font.getStringWidthFloat(text);
    if (natural > width && natural > 0.0f)
        font.setHorizontalScale(width / natural);
    return font;
}

// A right-button press belongs to the console's MIDI-learn menu: the control under it keeps
// its value.
template <typename Base>
class IgnoresPopupClicks : public Base
{
public:
    using Base::Base;

    void mouseDown(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Base::mouseDown(e);
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Base::mouseDrag(e);
    }
    void mouseUp(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Base::mouseUp(e);
    }
};

// A drawbar: 0 = pulled fully out (loudest) .. 8 = pushed fully in (silent).
class DrawbarComponent : public IgnoresPopupClicks<juce::Slider>
{
public:
    static constexpr int footageStripHeight = 20;
    // What the console's opening shows of a drawbar: its lowest part, so that one pushed fully
    // in shows its handle alone. The part above is hidden behind the rail wherever drawbars are.
    static constexpr int shownHeight = 120;
    static constexpr float pictureHeight = 100.0f;
    static constexpr float travel = 65.0f; // pixels the picture rises from 0 to 8

    DrawbarComponent(const juce::String& footage, bool isPedal);

    // Brown, white or black by footage; the pedal's "8'" is white.
    static ConsoleArtwork::DrawbarColour colourFor(const juce::String& footage, bool isPedal);

    // A null image selects the drawing without a picture.
    void setPicture(const juce::Image& newPicture);
    float getDrawbarWidth() const { return drawbarWidth; }
    const juce::String& getFootage() const { return footage; }
    bool isPedalDrawbar() const { return isPedal; }

    void paint(juce::Graphics& g) override;

private:
    juce::String footage;
    bool isPedal;
    juce::Image picture;
    float drawbarWidth = 10.0f;
};

// Knob 0..127 with its caption above it.
class RotaryKnobComponent : public IgnoresPopupClicks<juce::Slider>
{
public:
    static constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
    static constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;
    static constexpr int captionHeight = 15;

    explicit RotaryKnobComponent(const juce::String& caption);

    void setPicture(const juce::Image& newPicture) { picture = newPicture; repaint(); }
    const juce::String& getCaption() const { return caption; }
    void setCaption(const juce::String& text) { caption = text; repaint(); }

    void paint(juce::Graphics& g) override;

protected:
    // Caption, then the rotated picture in the knob area; false when there is no picture.
    bool paintCaptionAndPicture(juce::Graphics& g, juce::Rectangle<int>& knobArea);
    float currentAngle() const;

private:
    juce::String caption;
    juce::Image picture;
};

// Six-position vibrato selector: 0..5 = C1, V1, C2, V2, C3, V3.
class VibratoTypeKnob : public RotaryKnobComponent
{
public:
    explicit VibratoTypeKnob(const juce::String& caption);

    void paint(juce::Graphics& g) override;
};

// A toggle tab with two lines of text.
class TwoLineTab : public IgnoresPopupClicks<juce::Button>
{
public:
    TwoLineTab(const juce::String& label, const juce::String& subLabel, float fontHeight);

    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

    juce::String label, subLabel;

private:
    float fontHeight;
};

class PercussionButtonComponent : public TwoLineTab
{
public:
    PercussionButtonComponent(const juce::String& label, const juce::String& subLabel)
        : TwoLineTab(label, subLabel, 9.0f)
    {
    }
};

class VibButtonComponent : public TwoLineTab
{
public:
    VibButtonComponent(const juce::String& label, const juce::String& subLabel) : TwoLineTab(label, subLabel, 10.0f) {}
};

// STOP / SLOW / FAST: a click in a third selects that position.
class LeslieSwitch3Way : public juce::Component
{
public:
    enum Position
    {
        STOP = 0,
        SLOW = 1,
        FAST = 2
    };

    LeslieSwitch3Way();

    // Written directly (then repainted) when a change must not call onPositionChanged.
    Position position = STOP;
    std::function<void(int)> onPositionChanged;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
};

// The cabinet picture laid over the console; clicks pass through it to the controls below.
class ConsoleImageComponent : public juce::Component
{
public:
    static constexpr float scale = 0.6f;
    static constexpr int top = 30;

    ConsoleImageComponent();

    // A null image paints nothing. Without a call, the console artwork is drawn at first
    // use: rendering it takes a moment, better spent once the window has its size.
    void setPicture(const juce::Image& newPicture);
    // Where the picture lands in this component.
    juce::Rectangle<int> getPictureBounds() const;
    // The words the cabinet's artwork is engraved with; drawn again when the artwork shows.
    void setEngravings(const ConsoleArtwork::Engravings& words);
    const ConsoleArtwork::Engravings& getEngravings() const { return engravings; }

    void paint(juce::Graphics& g) override;

private:
    void loadArtworkIfNeeded() const;

    bool pictureChosen = false;
    bool artworkPosted = false;
    bool showsArtwork = false;
    ConsoleArtwork::Engravings engravings;
    juce::Image picture, scaledPicture;
};
