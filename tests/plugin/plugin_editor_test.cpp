// The plugin's window, drawn without a host: at a rate the organ cannot play it says why above
// the parameters; at a rate it plays, the line is gone. Pictures of both are kept as artefacts.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "VelmoraPlugin.h"

namespace
{
juce::File artefactFolder()
{
    auto folder = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    folder.createDirectory();
    return folder;
}

void savePicture(juce::Component& c, const juce::String& name)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    const auto file = artefactFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

struct Case
{
    double rate;
    bool silent;
    const char* picture;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.rate << " Hz"; }

class PluginEditorTest : public ::testing::TestWithParam<Case>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_P(PluginEditorTest, SaysWhyItIsSilent)
{
    const Case c = GetParam();
    VelmoraPlugin plugin;
    plugin.prepareToPlay(c.rate, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    auto* window = dynamic_cast<PluginEditor*>(editor.get());
    ASSERT_NE(window, nullptr);
    const juce::String shown = window->getShownStatus();
    if (c.silent)
    {
        EXPECT_TRUE(shown.contains(juce::String((int) c.rate) + " Hz")) << shown;
        EXPECT_TRUE(shown.contains("44100 Hz or 48000 Hz")) << shown;
    }
    else
        EXPECT_TRUE(shown.isEmpty()) << shown;
    // Every host parameter has its row in the list.
    EXPECT_EQ(plugin.getParameters().size(), PluginControls::count - 3);
    savePicture(*window, c.picture);
    plugin.editorBeingDeleted(editor.get());
    editor.reset();
    plugin.releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Rates, PluginEditorTest,
                         ::testing::Values(Case { 96000.0, true, "plugin_editor_96000.png" },
                                           Case { 48000.0, false, "plugin_editor_48000.png" }),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "At" + std::to_string((int) info.param.rate);
                         });
} // namespace
