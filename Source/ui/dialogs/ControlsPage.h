// The MIDI controls page: every learnable console control, grouped by where it sits, with its
// MIDI-learn mapping (controller, channel, inversion) and buttons to learn, edit or restore it;
// and the window that holds it. Learning and editing are left to the owner through callbacks;
// the page's own edits go through the learn manager, which saves its file on every change.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

#include "i18n/Texts.h"
#include "keyboards/UserMessages.h"

class MidiLearnManager;

// One control: its mapping columns and buttons.
class ControlRow : public juce::Component
{
public:
    static constexpr int height = 25;

    ControlRow(const juce::String& identifier, MidiLearnManager& manager);

    // Set by the page; each takes the identifier.
    std::function<void(const juce::String&)> onLearn, onEdit, onNoDefault;

    // Re-reads the mapping from the learn manager.
    void refresh();
    // Its name and buttons in the current language.
    void retranslate();

    const juce::String& getIdentifier() const { return identifier; }
    const juce::String& getDisplayName() const { return displayName; }
    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getControllerLabel() { return ccLabel; }
    juce::Label& getChannelLabel() { return channelLabel; }
    juce::ToggleButton& getInvertToggle() { return invertToggle; }
    juce::TextButton& getLearnButton() { return learnButton; }
    juce::TextButton& getEditButton() { return editButton; }
    juce::TextButton& getDefaultButton() { return defaultButton; }

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    void restoreDefault();

    juce::String displayName, identifier;
    MidiLearnManager& midiLearnManager;
    juce::Label nameLabel, ccLabel, channelLabel;
    juce::ToggleButton invertToggle;
    juce::TextButton learnButton, editButton, defaultButton;
};

// A titled group of rows.
class ControlCategory : public juce::Component
{
public:
    static constexpr int titleHeight = 30;

    // The title's identifier in the page's language section.
    explicit ControlCategory(const char* titleKey);
    void retranslate();

    ControlRow& addRow(std::unique_ptr<ControlRow> row);
    const std::vector<std::unique_ptr<ControlRow>>& getRows() const { return rows; }
    juce::String getTitle() const { return title.getText(); }
    int getPreferredHeight() const { return ControlRow::height * (int) rows.size() + titleHeight; }

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    const char* titleKey;
    juce::Label title;
    std::vector<std::unique_ptr<ControlRow>> rows;
};

class ControlsPage : public juce::Component
{
public:
    explicit ControlsPage(MidiLearnManager& manager);
    ~ControlsPage() override;

    // Set by the owner: start learning, open the mapping editor (identifier, display name).
    std::function<void(const juce::String&, const juce::String&)> onLearn, onEdit;
    // Set by the owner: the MIDI input manager's invert-all flag was switched.
    std::function<void(bool)> onInvertAllChanged;
    // The "No Default" box; tests answer it.
    ShowMessageFunction showMessage = defaultShowMessage();

    // Re-reads every row's mapping: after a mapping was learned or edited elsewhere.
    void refreshAll();
    // The invert-all toggle's state as the owner found it, without calling onInvertAllChanged.
    void setInvertAllState(bool shouldInvert);
    // Every text in the current language (and the window's title).
    void retranslate();

    juce::ToggleButton& getInvertAllToggle() { return invertAllToggle; }
    juce::Viewport& getViewport() { return viewport; }
    const std::vector<std::unique_ptr<ControlCategory>>& getCategories() const { return categories; }
    // The row of an identifier, or null.
    ControlRow* findRow(const juce::String& identifier) const;

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    class ColumnHeaders : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;
    };

    void layOutContent();

    MidiLearnManager& midiLearnManager;
    juce::Label title;
    juce::ToggleButton invertAllToggle;
    juce::Viewport viewport;
    juce::Component content;
    std::vector<std::unique_ptr<ControlCategory>> categories;
    ColumnHeaders headers;
    // The application has no tooltip window of its own; the two inversion tooltips need one.
    juce::TooltipWindow tooltips { this, 700 };
    Texts::Follower languageFollower { [this] { retranslate(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ControlsPage)
};

// The window of the page. Its close button only asks the owner, which deletes it.
class ControlsWindow : public juce::DocumentWindow
{
public:
    static constexpr int defaultWidth = 750, defaultHeight = 600;
    static constexpr int minimumWidth = 720, minimumHeight = 300;

    // Centred at its default size and shown.
    explicit ControlsWindow(MidiLearnManager& manager);

    ControlsPage& getPage() { return *page; }
    // Set by the owner, which deletes the window; without it the close button only hides it.
    std::function<void()> onCloseRequested;

    void closeButtonPressed() override;
    // Coming back to the window shows mappings changed meanwhile from the console's menus.
    void activeWindowStatusChanged() override;

private:
    ControlsPage* page; // owned as the window's content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ControlsWindow)
};
