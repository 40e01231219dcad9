/*
 * Draws a round lamp whose colour and tooltip follow the connection state last given to it. Both
 * change in setConnected, which also asks for the repaint; the constructor and the language
 * follower go through it as well.
 */
#include "ConnectionIndicator.h"

#include "i18n/Texts.h"

namespace velmora
{
namespace
{
const juce::Colour CONNECTED_GREEN(0xff008000);
const juce::Colour DISCONNECTED_RED(0xffff0000);
constexpr float LAMP_INSET = 2.0f;
constexpr int TOOLTIP_DELAY_MS = 500;
} // namespace

ConnectionIndicator::ConnectionIndicator()
{
    setSize(size, size);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setConnected(false, {});
}

void ConnectionIndicator::setConnected(bool isConnected, const juce::String& newInfo)
{
    connected = isConnected;
    // The language follower passes an empty text just to rebuild the tooltip, so the stored
    // details must survive that.
    if (newInfo.isNotEmpty())
        info = newInfo;
    setTooltip(connected ? Texts::get("remote", "connected") + " " + info : Texts::get("remote", "disconnected"));
    repaint();
}

void ConnectionIndicator::paint(juce::Graphics& g)
{
    const auto lamp = getLocalBounds().toFloat().reduced(LAMP_INSET);
    g.setColour(connected ? CONNECTED_GREEN : DISCONNECTED_RED);
    g.fillEllipse(lamp);
    g.setColour(juce::Colours::white);
    g.drawEllipse(lamp, 1.0f);
}

void ConnectionIndicator::mouseEnter(const juce::MouseEvent&)
{
    tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, TOOLTIP_DELAY_MS);
}

void ConnectionIndicator::mouseExit(const juce::MouseEvent&) { tooltipWindow.reset(); }

void ConnectionIndicator::mouseUp(const juce::MouseEvent& event)
{
    // A release outside the lamp, or one that ends a drag, does not count as a click.
    if (event.mouseWasClicked() && contains(event.getPosition()) && onClick)
        onClick();
}
} // namespace velmora
