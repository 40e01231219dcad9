// Mouse gestures on any component of a window on the test display, sent through the window's
// peer as the system sends them, so that hit-testing, viewports and buttons all take part.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>


namespace velmora_test {

inline void peerMouseAt(juce::Component &target, juce::Point<int> inTarget, juce::ModifierKeys buttons)
{
    auto *peer = target.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto inPeer = peer->getComponent().getLocalPoint(&target, inTarget.toFloat());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer, buttons,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}

// A left click at the centre of a component (or at a point of it).
inline void peerClick(juce::Component &target, std::optional<juce::Point<int>> inTarget = std::nullopt)
{
    const auto at = inTarget.value_or(target.getLocalBounds().getCentre());
    peerMouseAt(target, at, {});
    peerMouseAt(target, at, juce::ModifierKeys::leftButtonModifier);
    peerMouseAt(target, at, {});
}

inline juce::File artefactFolder()
{
    auto folder = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    folder.createDirectory();
    return folder;
}

inline bool saveSnapshot(juce::Component &component, const juce::String &name)
{
    const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
    const auto file = artefactFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

} // namespace velmora_test
