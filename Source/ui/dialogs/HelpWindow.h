// The built-in help: topics about the instrument, in the player's language, in a scrolling
// list filtered by a search field over their titles, texts and keywords.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "i18n/Texts.h"

struct HelpTopic
{
    juce::String title;
    juce::String text; // paragraphs separated by line breaks
    juce::StringArray keywords;
};

// Every topic in the current language, in display order.
juce::Array<HelpTopic> helpTopics();

// The list of topics the query lets through, painted one under the other. Its height follows
// the text: setWidth lays the shown topics out and sizes the component to hold them.
class HelpContentComponent : public juce::Component
{
public:
    HelpContentComponent();

    // Case and accents do not matter: "leslie", "LESLIE", "réverbération" and
    // "reverberation" find the same topics.
    static bool matches(const HelpTopic& topic, const juce::String& query);

    void setQuery(const juce::String& newQuery);
    // The topics again, in the current language.
    void retranslate();
    const juce::String& getQuery() const { return query; }
    // Indices into helpTopics() of the topics shown.
    juce::Array<int> getShownTopics() const;
    // The height the shown topics take at a width.
    int getNeededHeight(int width);
    // Lays out at this width: the height becomes what the text needs, never less than
    // the visible area given.
    void layOutFor(int width, int visibleHeight);

    void paint(juce::Graphics& g) override;

private:
    static constexpr int top = 20, margin = 25, titleHeight = 24, textOffset = 45, topicGap = 35;
    // The topics' texts wrapped at a width, made again only when the width changes.
    const std::vector<juce::TextLayout>& layoutsFor(int width);

    juce::Array<HelpTopic> topics;
    juce::String query;
    std::vector<juce::TextLayout> layouts;
    int layoutWidth = -1;
};

class HelpWindow : public juce::DocumentWindow, private juce::TextEditor::Listener
{
public:
    static constexpr int defaultWidth = 750, defaultHeight = 650;

    // Centred at its default size, shown and brought to front.
    HelpWindow();
    ~HelpWindow() override;

    // Set by the owner, which deletes the window; without it the close button only hides it.
    std::function<void()> onCloseRequested;

    juce::TextEditor& getSearchField() { return searchField; }
    juce::TextButton& getClearButton() { return clearButton; }
    // Closes the window, as its title bar's button and the Escape key do.
    juce::TextButton& getCloseButton() { return closeButton; }
    HelpContentComponent& getContent() { return content; }
    juce::Viewport& getViewport() { return viewport; }
    juce::Component& getContainer() { return container; }

    void closeButtonPressed() override;
    void resized() override;
    // Title, search strip and topics in the current language.
    void retranslate();
    bool keyPressed(const juce::KeyPress& key) override;

private:
    void textEditorTextChanged(juce::TextEditor& editor) override;
    // The search field keeps the keys it is typed into; Escape there closes the window too.
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void applyQuery(const juce::String& text);
    void layOut();

    // The window's content, filled with the window's colour so that a snapshot of it shows what
    // the window shows.
    struct Container : juce::Component
    {
        Container() { setOpaque(true); }
        void paint(juce::Graphics& g) override;
    };

    Container container;
    juce::Label searchLabel;
    juce::TextEditor searchField;
    juce::TextButton clearButton;
    juce::TextButton closeButton;
    HelpContentComponent content;
    juce::Viewport viewport;
    Texts::Follower languageFollower { [this] { retranslate(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HelpWindow)
};
