/*
 * Shows the help topics in a window as one scrolling list and narrows them as the player types. A
 * change in the search field goes through applyQuery, which hands the query to the content
 * component, lays the window out again and scrolls to the top. Layout flows downward: layOut
 * places the strips and the viewport, then layOutFor gives the content the height its shown topics
 * need. Measuring and painting share the wrapped texts cached by layoutsFor, so both must use the
 * same width and the same vertical steps. A language change reloads the topics and drops that
 * cache.
 */
#include "HelpWindow.h"

#include "i18n/LanguageManager.h"

namespace
{
const juce::Colour backgroundColour(0xff1a1a2e);
const juce::Colour titleColour(0xff00aaff);
const juce::Colour ruleColour(0xff0066aa);
const juce::Colour bodyColour(0xffe0e0e0);
constexpr float titleFontHeight = 18.0f, bodyFontHeight = 13.0f, noMatchFontHeight = 16.0f;
constexpr int searchStripHeight = 40;
// Several functions below have a parameter or local also called text, which hides this section
// inside them.
const Texts::Section text { "help_window" };
constexpr int closeStripHeight = 44, closeButtonWidth = 100, closeButtonHeight = 28;

// Lower case without accents, so that a query typed either way finds the text.
juce::String folded(const juce::String& text)
{
    // The two strings pair up by position, so a letter added to one needs its plain form at the
    // same place in the other.
    static const juce::String from = juce::String::fromUTF8("àâäáçéèêëíîïóôöúùûüÿñ");
    static const juce::String to = "aaaaceeeeiiiooouuuuyn";
    // Lowering the case first means the table needs only small letters: "É" becomes "é", then "e".
    // The ligature turns into two letters, so it cannot go through the one-to-one table. No-break
    // spaces, which helpTopics() puts before colons, become plain ones so that a typed space
    // matches them.
    juce::String lower = text.toLowerCase()
                             .replace(juce::String::fromUTF8("œ"), "oe")
                             .replace(juce::String::fromUTF8("\u00a0"), " ");
    juce::String result;
    result.preallocateBytes(lower.getNumBytesAsUTF8());
    for (auto p = lower.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // Characters below 128 have no accent and skip the search; one that is not in the table is
        // kept as it is.
        const int i = c < 128 ? -1 : from.indexOfChar(c);
        result += i < 0 ? c : to[i];
    }
    return result;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Content

HelpContentComponent::HelpContentComponent() : topics(helpTopics()) { setOpaque(true); }

void HelpContentComponent::retranslate()
{
    // Layouts belong to the old texts, so they go too; a width of -1 equals no real width and
    // forces layoutsFor to wrap again. The height is not updated here: the caller must call
    // layOutFor afterwards, as HelpWindow::retranslate does through layOut.
    topics = helpTopics();
    layouts.clear();
    layoutWidth = -1;
    repaint();
}

bool HelpContentComponent::matches(const HelpTopic& topic, const juce::String& query)
{
    // The query is sought as one piece within a single field: two words match only where they
    // stand side by side in the title, the text or one keyword. An empty query lets every topic
    // through.
    const auto q = folded(query);
    if (q.isEmpty())
        return true;
    if (folded(topic.title).contains(q) || folded(topic.text).contains(q))
        return true;
    for (const auto& keyword : topic.keywords)
        if (folded(keyword).contains(q))
            return true;
    return false;
}

void HelpContentComponent::setQuery(const juce::String& newQuery)
{
    // Only the filter changes here; the component keeps its old height until layOutFor runs, which
    // applyQuery sees to.
    query = newQuery;
    repaint();
}

juce::Array<int> HelpContentComponent::getShownTopics() const
{
    juce::Array<int> shown;
    for (int i = 0; i < topics.size(); ++i)
        if (matches(topics.getReference(i), query))
            shown.add(i);
    return shown;
}

const std::vector<juce::TextLayout>& HelpContentComponent::layoutsFor(int width)
{
    if (width != layoutWidth)
    {
        layouts.clear();
        // Every topic is wrapped, not just the shown ones, so the cache is indexed by topic and
        // stays good when the query changes.
        for (const auto& topic : topics)
        {
            juce::AttributedString text;
            text.setWordWrap(juce::AttributedString::byWord);
            text.append(topic.text, juce::Font(bodyFontHeight), bodyColour);
            juce::TextLayout layout;
            // At least 1 pixel, since the window is first laid out while its container still has
            // no width.
            layout.createLayout(text, (float) juce::jmax(1, width - 2 * margin));
            layouts.push_back(std::move(layout));
        }
        layoutWidth = width;
    }
    return layouts;
}

int HelpContentComponent::getNeededHeight(int width)
{
    // Must add up the same steps as paint. One topic with a text 100.2 high gives 20 + 45 + 101 +
    // 35 = 201; with no topic shown the result is 20.
    const auto& laidOut = layoutsFor(width);
    int y = top;
    for (int i : getShownTopics())
        y += textOffset + (int) std::ceil(laidOut[(size_t) i].getHeight()) + topicGap;
    return y;
}

void HelpContentComponent::layOutFor(int width, int visibleHeight)
{
    // Filling at least the visible height keeps the background painted below a short list.
    setSize(width, juce::jmax(visibleHeight, getNeededHeight(width)));
}

void HelpContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    const int w = getWidth();
    const auto shown = getShownTopics();
    if (shown.isEmpty())
    {
        g.setColour(juce::Colour(0xff888888));
        g.setFont(noMatchFontHeight);
        // Centred in what the window shows of the list, not in the whole list.
        auto area = getLocalBounds();
        if (auto* parent = getParentComponent())
            area = area.getIntersection(getLocalArea(parent, parent->getLocalBounds()));
        g.drawText(text("noResult") + " \"" + query + "\"", area, juce::Justification::centred, true);
        return;
    }
    const auto& laidOut = layoutsFor(w);
    const auto clip = g.getClipBounds();
    int y = top;
    for (int i : shown)
    {
        const auto& layout = laidOut[(size_t) i];
        const int textHeight = (int) std::ceil(layout.getHeight());
        const int bottom = y + textOffset + textHeight + topicGap;
        // Topics outside the clip are skipped, but y still moves past them so that the later ones
        // land in the right place.
        if (bottom >= clip.getY() && y <= clip.getBottom())
        {
            g.setColour(titleColour);
            g.setFont(juce::Font(titleFontHeight, juce::Font::bold));
            g.drawText(topics.getReference(i).title, margin, y, w - 2 * margin, titleHeight,
                       juce::Justification::centredLeft, true);
            g.setColour(ruleColour);
            // The first topic starts at y = 20: its title takes 20 to 44, the rule is at 50 and
            // the text starts at 65.
            g.drawHorizontalLine(y + 30, (float) margin, (float) (w - margin));
            layout.draw(g, juce::Rectangle<float>((float) margin, (float) (y + textOffset), (float) (w - 2 * margin),
                                                  (float) textHeight));
        }
        y = bottom;
    }
}

// ---------------------------------------------------------------------------------------------
// Window

HelpWindow::HelpWindow()
    : juce::DocumentWindow(text("title"), backgroundColour,
                           juce::DocumentWindow::closeButton | juce::DocumentWindow::minimiseButton, true)
{
    searchLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    container.addAndMakeVisible(searchLabel);

    searchField.setMultiLine(false);
    searchField.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff2a2a4e));
    searchField.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    searchField.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff0066aa));
    searchField.addListener(this);
    container.addAndMakeVisible(searchField);

    clearButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff404060));
    clearButton.onClick = [this] {
        // Clearing the field this way does not notify the listener, so the empty query is applied
        // by hand.
        searchField.clear();
        applyQuery({});
    };
    container.addAndMakeVisible(clearButton);

    closeButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff404060));
    closeButton.onClick = [this] { closeButtonPressed(); };
    container.addAndMakeVisible(closeButton);

    // The content is a member, so the viewport must not delete it; the same holds for the
    // container given to the window below.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    container.addAndMakeVisible(viewport);

    // Runs while the container still has no size; centreWithSize below brings the real layout
    // through resized().
    retranslate();
    setUsingNativeTitleBar(true);
    setContentNonOwned(&container, false);
    setResizable(true, false);
    setResizeLimits(300, 200, 10000, 10000);
    centreWithSize(defaultWidth, defaultHeight);
    setVisible(true);
    toFront(true);
}

HelpWindow::~HelpWindow()
{
    // Members are destroyed before the DocumentWindow base, so the base has to let go of the
    // container while it still exists.
    searchField.removeListener(this);
    viewport.setViewedComponent(nullptr, false);
    clearContentComponent();
}

void HelpWindow::retranslate()
{
    setName(text("title"));
    searchLabel.setText(text("search"), juce::dontSendNotification);
    clearButton.setButtonText(text("clear"));
    closeButton.setButtonText(text("close"));
    searchField.setTextToShowWhenEmpty(text("placeholder"), juce::Colour(0xff666688));
    searchField.repaint();
    content.retranslate();
    layOut();
}

void HelpWindow::closeButtonPressed()
{
    // The owner may delete the window in answer to this, so nothing after the call may touch a
    // member.
    if (onCloseRequested)
        onCloseRequested();
    else
        setVisible(false);
}

bool HelpWindow::keyPressed(const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return juce::DocumentWindow::keyPressed(key);
    closeButtonPressed();
    return true;
}

void HelpWindow::textEditorEscapeKeyPressed(juce::TextEditor&) { closeButtonPressed(); }

void HelpWindow::resized()
{
    // The base class sizes the container, and layOut reads that size, so the base goes first.
    juce::DocumentWindow::resized();
    layOut();
}

void HelpWindow::layOut()
{
    const int width = container.getWidth();
    // Wide enough for the search label ("Rechercher :") at its font, with its margins.
    const int labelRight = juce::jmin(95, width);
    searchLabel.setBounds(10, 8, juce::jmax(0, labelRight - 15), 24);
    clearButton.setBounds(width - 5 - 25, 8, 25, 24);
    searchField.setBounds(labelRight + 5, 8, juce::jmax(0, clearButton.getX() - 10 - (labelRight + 5)), 24);
    // The closing strip never climbs over the search strip: at a height of 600 it starts at 556,
    // at 60 it is held to 40 and the viewport gets no height.
    const int closeStripTop = juce::jmax(searchStripHeight, container.getHeight() - closeStripHeight);
    closeButton.setBounds(width - 10 - closeButtonWidth, closeStripTop + (closeStripHeight - closeButtonHeight) / 2,
                          closeButtonWidth, closeButtonHeight);
    viewport.setBounds(0, searchStripHeight, width, closeStripTop - searchStripHeight);
    // The list is 20 pixels narrower than the viewport, which leaves room for the vertical scroll
    // bar.
    content.layOutFor(juce::jmax(0, width - 20), viewport.getMaximumVisibleHeight());
}

void HelpWindow::Container::paint(juce::Graphics& g) { g.fillAll(backgroundColour); }

void HelpWindow::textEditorTextChanged(juce::TextEditor& editor) { applyQuery(editor.getText()); }

void HelpWindow::applyQuery(const juce::String& text)
{
    content.setQuery(text);
    // The new filter changes the height of the list, so layout comes before the scroll back to the
    // top.
    layOut();
    viewport.setViewPosition(0, 0);
}
