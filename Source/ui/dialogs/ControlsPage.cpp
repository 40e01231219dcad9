/*
 * Builds a scrolling table of the learnable console controls with their MIDI mappings, and the
 * window around it. The page's constructor sorts the control table into six categories and wires
 * each row's callbacks to its own, so a Learn or Edit click travels from row to page to owner.
 * Rows keep no copy of a mapping: they read it from the shared learn manager in refresh(), so a
 * change made elsewhere shows only after refresh() or refreshAll(). Inverting and restoring a
 * default go from the row straight to the learn manager. Texts are set in retranslate(), which
 * runs from page to categories to rows and can be repeated.
 */
#include "ControlsPage.h"

#include "console/ControlTable.h"
#include "i18n/Texts.h"
#include "midi/MidiLearnManager.h"

namespace
{
const juce::Colour pageColour(0xff2a2a2a);
const juce::Colour panelColour(0xff555555);
const juce::Colour buttonColour(0xff404040);
// Ivory like the manual keys, amber for a bound control, a taupe scroll bar: warm on the dark page.
const juce::Colour textColour(0xfff6efdc);
const juce::Colour boundColour(0xffffc870);
const juce::Colour unboundColour(0xff9a9a9a);
const juce::Colour scrollColour(0xff8a7f70);

constexpr int pageInset = 20, titleHeight = 40, gap = 10, toggleHeight = 30, headersHeight = 30;
constexpr int categoryGap = 10, categoryX = 10;
// A row needs 200 + 70 + 70 + 5 + 52 + 3 * (5 + 70) = 622 pixels. ControlsWindow's minimum width
// of 720 leaves 650 after the page, category and row insets, less the scroll bar, so a wider
// column may need a larger minimum.
constexpr int nameWidth = 200, numberWidth = 70, invertWidth = 52, buttonWidth = 70, columnGap = 5;

const Texts::Section text { "controls_page" };
// The order is fixed: categoryOf() returns indexes into this list, and the first three must stand
// in the order of the manual numbers.
const char* const CATEGORY_TITLES[] = { "category.upper",      "category.lower",   "category.pedal",
                                        "category.percussion", "category.vibrato", "category.effects" };
constexpr int categoryCount = (int) (sizeof(CATEGORY_TITLES) / sizeof(CATEGORY_TITLES[0]));

// Where a control's row goes, from where it sits on the console.
int categoryOf(const Controls::Row& row)
{
    // The manual number is the category index itself, so a drawbar row must have a manual from 0
    // to 2.
    if (row.kind == Controls::Kind::drawbar)
        return row.manual; // upper, lower, pedal
    if (row.panel == Controls::Panel::percussionTabs)
        return 3;
    // A selector belongs here whatever its panel, except on the percussion tabs, which were tested
    // first.
    if (row.panel == Controls::Panel::vibratoTabs || row.kind == Controls::Kind::selector)
        return 4;
    // The catch-all: a control from a panel not named above lands among the effects.
    return 5;
}

// A controller mapping reads "CC74"; notes and program changes say what they are.
juce::String numberText(const MidiLearnManager::MidiMapping& m)
{
    // Note-on and note-off give the same text, so number 60 reads "Note60" for both. The default
    // covers controllers and any type not listed.
    switch (m.MessageType)
    {
        case MidiLearnManager::noteOnMessage:
        case MidiLearnManager::noteOffMessage: return "Note" + juce::String(m.MidiNumber);
        case MidiLearnManager::programChangeMessage: return "PC" + juce::String(m.MidiNumber);
        default: return "CC" + juce::String(m.MidiNumber);
    }
}

void styleButton(juce::Button& b)
{
    b.setColour(juce::TextButton::buttonColourId, buttonColour);
    b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
}

void styleToggle(juce::ToggleButton& t)
{
    t.setColour(juce::ToggleButton::textColourId, textColour);
    t.setColour(juce::ToggleButton::tickColourId, boundColour);
    t.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colour(0xff707070));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Row

ControlRow::ControlRow(const juce::String& id, MidiLearnManager& manager) : identifier(id), midiLearnManager(manager)
{
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    nameLabel.setColour(juce::Label::textColourId, textColour);
    for (auto* label : { &ccLabel, &channelLabel })
    {
        label->setText("---", juce::dontSendNotification);
        label->setJustificationType(juce::Justification::centred);
    }
    styleToggle(invertToggle);
    for (auto* b : { &learnButton, &editButton, &defaultButton })
        styleButton(*b);

    // The callbacks are tested at the click, not here, because the page sets them only after the
    // row is built.
    learnButton.onClick = [this] {
        if (onLearn)
            onLearn(identifier);
    };
    editButton.onClick = [this] {
        if (onEdit)
            onEdit(identifier);
    };
    defaultButton.onClick = [this] { restoreDefault(); };
    // JUCE flips the toggle before it calls onClick, so the state read here is already the new
    // one.
    invertToggle.onClick = [this] { midiLearnManager.setInverted(identifier, invertToggle.getToggleState()); };

    for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &ccLabel, &channelLabel, &invertToggle,
                                                            &learnButton, &editButton, &defaultButton })
        addAndMakeVisible(c);
    retranslate();
    refresh();
}

void ControlRow::retranslate()
{
    // Kept as well as shown, because the page hands it to the owner along with the identifier on
    // Learn and Edit.
    displayName = Texts::get("controls", identifier);
    nameLabel.setText(displayName, juce::dontSendNotification);
    invertToggle.setButtonText(text("invert"));
    invertToggle.setTooltip(text("invertTooltip"));
    learnButton.setButtonText(text("learn"));
    editButton.setButtonText(text("edit"));
    defaultButton.setButtonText(text("default"));
}

void ControlRow::refresh()
{
    const auto mapping = midiLearnManager.getMapping(identifier);
    ccLabel.setText(mapping ? numberText(*mapping) : "---", juce::dontSendNotification);
    // Channels are stored from zero and shown from one: 0 reads "Ch1", 15 reads "Ch16".
    channelLabel.setText(mapping ? "Ch" + juce::String(mapping->MidiChannel + 1) : "---", juce::dontSendNotification);
    for (auto* label : { &ccLabel, &channelLabel })
        label->setColour(juce::Label::textColourId, mapping ? boundColour : unboundColour);
    // Without notification, so that showing a mapping does not run onClick and write the value
    // back through setInverted().
    invertToggle.setToggleState(mapping && mapping->Inverted, juce::dontSendNotification);
    // An unbound control has no mapping to invert, so its toggle is off and disabled.
    invertToggle.setEnabled(mapping.has_value());
}

void ControlRow::restoreDefault()
{
    const auto fallback = MidiLearnManager::getDefaultMapping(identifier);
    // An empty ElementId means that the control has no default. The row then only reports it, and
    // the present mapping stays as it is.
    if (fallback.ElementId.isEmpty())
    {
        if (onNoDefault)
            onNoDefault(identifier);
        return;
    }
    // Through the call a learn uses: the default's message leaves any other control, and the
    // mappings file is written at once.
    midiLearnManager.assignMapping(fallback);
    refresh();
}

void ControlRow::resized()
{
    // Each column is cut from what the one before left over, so the order of these lines is the
    // order on screen. ColumnHeaders::paint() repeats the same widths and must change with them.
    auto area = getLocalBounds();
    nameLabel.setBounds(area.removeFromLeft(nameWidth));
    ccLabel.setBounds(area.removeFromLeft(numberWidth));
    channelLabel.setBounds(area.removeFromLeft(numberWidth));
    area.removeFromLeft(columnGap);
    invertToggle.setBounds(area.removeFromLeft(invertWidth));
    for (auto* b : { &learnButton, &editButton, &defaultButton })
    {
        area.removeFromLeft(columnGap);
        // One pixel is left free above and below: a 25 pixel row gets 23 pixel buttons, clear of
        // the line drawn along the row's bottom edge.
        b->setBounds(area.removeFromLeft(buttonWidth).reduced(0, 1));
    }
}

void ControlRow::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff808080).withAlpha(0.3f));
    g.drawHorizontalLine(getHeight() - 1, 0.0f, (float) getWidth());
}

// ---------------------------------------------------------------------------------------------
// Category

ControlCategory::ControlCategory(const char* key) : titleKey(key)
{
    // Only the look is set here; the text comes with retranslate(). The key is kept as a bare
    // pointer and must outlive the category, as the literals in CATEGORY_TITLES do.
    title.setFont(juce::Font(16.0f, juce::Font::bold));
    title.setJustificationType(juce::Justification::centredLeft);
    title.setColour(juce::Label::textColourId, textColour);
    addAndMakeVisible(title);
}

ControlRow& ControlCategory::addRow(std::unique_ptr<ControlRow> row)
{
    addAndMakeVisible(*row);
    rows.push_back(std::move(row));
    // The row lives on the heap, so this reference stays valid when the vector grows. The page's
    // callbacks capture it.
    return *rows.back();
}

void ControlCategory::resized()
{
    // Inside this class titleHeight is the member, 30, and not the constant of 40 at the top of
    // the file, which the page uses for its own title.
    title.setBounds(10, 0, getWidth() - 20, titleHeight);
    // Rows are stacked without gaps, which must agree with getPreferredHeight(): three rows take
    // 30 + 3 * 25 = 105 pixels.
    int y = titleHeight;
    for (auto& row : rows)
    {
        row->setBounds(5, y, getWidth() - 10, ControlRow::height);
        y += ControlRow::height;
    }
}

void ControlCategory::paint(juce::Graphics& g)
{
    g.setColour(panelColour);
    g.fillRect(0, 0, getWidth(), titleHeight);
    g.setColour(juce::Colours::black);
    g.drawRect(getLocalBounds(), 1);
}

// ---------------------------------------------------------------------------------------------
// Page

void ControlCategory::retranslate()
{
    title.setText(text(titleKey), juce::dontSendNotification);
    for (auto& row : rows)
        row->retranslate();
}

ControlsPage::ControlsPage(MidiLearnManager& manager) : midiLearnManager(manager)
{
    title.setFont(juce::Font(24.0f, juce::Font::bold));
    title.setJustificationType(juce::Justification::centred);
    title.setColour(juce::Label::textColourId, textColour);
    addAndMakeVisible(title);

    styleToggle(invertAllToggle);
    invertAllToggle.onClick = [this] {
        if (onInvertAllChanged)
            onInvertAllChanged(invertAllToggle.getToggleState());
    };
    addAndMakeVisible(invertAllToggle);
    addAndMakeVisible(headers);

    // All categories must exist before the rows are added, since categoryOf() indexes straight
    // into this vector.
    for (const char* key : CATEGORY_TITLES)
        categories.push_back(std::make_unique<ControlCategory>(key));
    for (const auto& row : Controls::rows())
    {
        // Controls that cannot be learned get no row, so findRow() returns null for them.
        if (!row.learnable)
            continue;
        auto& added = categories[(size_t) categoryOf(row)]->addRow(
            std::make_unique<ControlRow>(row.key, midiLearnManager));
        // The captured row holds this callback itself, so the reference cannot outlive it. The
        // display name is read at the click and follows the current language.
        added.onLearn = [this, &added](const juce::String& id) {
            if (onLearn)
                onLearn(id, added.getDisplayName());
        };
        added.onEdit = [this, &added](const juce::String& id) {
            if (onEdit)
                onEdit(id, added.getDisplayName());
        };
        added.onNoDefault = [this](const juce::String&) {
            if (showMessage)
                showMessage(juce::MessageBoxIconType::InfoIcon, text("noDefaultTitle"), text("noDefaultText"));
        };
    }
    jassert((int) categories.size() == categoryCount);
    for (auto& category : categories)
        content.addAndMakeVisible(*category);

    // False keeps the viewport from deleting the content, which is a member of the page.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    viewport.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, scrollColour);
    addAndMakeVisible(viewport);
    // Comes after the rows and categories are built, because it walks them; the category titles
    // get their first text here. The page has no parent yet, so the window title is not touched.
    retranslate();
}

void ControlsPage::retranslate()
{
    title.setText(text("title"), juce::dontSendNotification);
    invertAllToggle.setButtonText(text("invertAll"));
    invertAllToggle.setTooltip(text("invertAllTooltip"));
    for (auto& category : categories)
        category->retranslate();
    // The headings are looked up while painting rather than held in labels, so a new language
    // needs only a repaint.
    headers.repaint();
    // Null while the page stands outside a window; then there is no title to change.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName(text("title"));
}

// Detaches the content while both still exist: members are destroyed in reverse order, so content
// goes before the viewport that shows it.
ControlsPage::~ControlsPage() { viewport.setViewedComponent(nullptr, false); }

void ControlsPage::refreshAll()
{
    for (auto& category : categories)
        for (auto& row : category->getRows())
            row->refresh();
}

void ControlsPage::setInvertAllState(bool shouldInvert)
{
    invertAllToggle.setToggleState(shouldInvert, juce::dontSendNotification);
}

ControlRow* ControlsPage::findRow(const juce::String& identifier) const
{
    for (auto& category : categories)
        for (auto& row : category->getRows())
            if (row->getIdentifier() == identifier)
                return row.get();
    return nullptr;
}

void ControlsPage::resized()
{
    auto area = getLocalBounds().reduced(pageInset);
    title.setBounds(area.removeFromTop(titleHeight));
    area.removeFromTop(gap);
    invertAllToggle.setBounds(area.removeFromTop(toggleHeight));
    area.removeFromTop(gap);
    headers.setBounds(area.removeFromTop(headersHeight));
    // The viewport takes what is left: a page 600 high keeps 560 inside the insets, less 120 for
    // title, toggle, headers and gaps, so 440.
    viewport.setBounds(area);
    // Must follow setBounds() above, because the layout asks the viewport for its visible width.
    layOutContent();
}

void ControlsPage::layOutContent()
{
    // The width left beside the scroll bar, so that no row hides under it.
    const int width = viewport.getMaximumVisibleWidth();
    // Starts one gap down and adds one after each category: a category of two rows is 80 high, so
    // the next begins at 10 + 80 + 10 = 100. The last gap is the bottom margin.
    int y = categoryGap;
    for (auto& category : categories)
    {
        category->setBounds(categoryX, y, width - 2 * categoryX, category->getPreferredHeight());
        y += category->getPreferredHeight() + categoryGap;
    }
    content.setSize(width, y);
}

void ControlsPage::paint(juce::Graphics& g) { g.fillAll(pageColour); }

void ControlsPage::ColumnHeaders::paint(juce::Graphics& g)
{
    g.fillAll(panelColour.darker(0.4f));
    g.setColour(juce::Colours::black);
    g.drawRect(getLocalBounds(), 1);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    // Over the rows' columns: the rows start 15 pixels in (category and row insets).
    int x = categoryX + 5;
    // The entry without text is a spacer: it draws an empty string but still moves x on, as the
    // gap before the invert toggle does in a row. The button columns have no heading.
    const struct
    {
        const char* text;
        int width;
    } columns[] = { { "column.name", nameWidth }, { "column.number", numberWidth }, { "column.channel", numberWidth },
                    { nullptr, columnGap },       { "invert", invertWidth } };
    for (const auto& c : columns)
    {
        g.drawText(c.text != nullptr ? text(c.text) : juce::String(), x, 0, c.width, getHeight(), juce::Justification::centred);
        x += c.width;
    }
}

// ---------------------------------------------------------------------------------------------
// Window

ControlsWindow::ControlsWindow(MidiLearnManager& manager)
    : juce::DocumentWindow(text("title"), panelColour, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    // The window owns the page once setContentOwned() has run; this pointer is only borrowed. It
    // must be set before the window can become active, since activeWindowStatusChanged() uses it
    // without a null test.
    page = new ControlsPage(manager);
    // The size comes first because setContentOwned(page, true) fits the window to its content.
    page->setSize(defaultWidth, defaultHeight);
    setContentOwned(page, true);
    setResizable(true, false);
    // Narrower, the rows' buttons would be cut off at the right.
    setResizeLimits(minimumWidth, minimumHeight, 10000, 10000);
    centreWithSize(defaultWidth, defaultHeight);
    setVisible(true);
}

void ControlsWindow::closeButtonPressed()
{
    // The owner may delete the window inside this call, so nothing after it may touch a member.
    if (onCloseRequested)
        onCloseRequested();
    else
        setVisible(false);
}

void ControlsWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    // JUCE calls this on losing focus too; the mappings are re-read only on gaining it.
    if (isActiveWindow())
        page->refreshAll();
}
