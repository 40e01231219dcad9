// The MIDI controls page and the mapping editor, in real windows on the test display: the page
// shows the learn manager's mappings, its buttons change them and the mappings file follows at
// once; the editor reads any text within its ranges.
#include "dialogs/ControlsPage.h"
#include "pinned_language.h"
#include "dialogs/MidiEditDialog.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <iterator>
#include <memory>
#include <ostream>

#include "console/ControlTable.h"
#include "message_loop.h"
#include "midi/MidiLearnManager.h"
#include "peer_mouse.h"
#include "temporary_home.h"
#include "test_display.h"

using namespace velmora_test;

// Failures name the mapping rather than its bytes.
static void PrintTo(const MidiLearnManager::MidiMapping& m, std::ostream* out)
{
    *out << m.ElementId << " kind " << m.MessageType << " ch0 " << m.MidiChannel << " #" << m.MidiNumber
         << (m.Inverted ? " inverted" : "");
}

namespace
{
using Mapping = MidiLearnManager::MidiMapping;

// What the mappings file holds now, read by a manager of its own.
std::optional<Mapping> savedMapping(const juce::File& file, const juce::String& identifier)
{
    // A separate manager can only know what is on disk, so a change that stayed in the fixture's
    // memory shows up as a difference. A file that does not load gives the same empty result as a
    // control without a mapping.
    MidiLearnManager reader;
    if (!reader.loadFromXml(file))
        return std::nullopt;
    return reader.getMapping(identifier);
}

// Gives each test a shown window over a manager of its own, with the mappings file in a temporary
// home. Tests change mappings through the manager or by clicking, then compare manager, file and
// row. A change made directly on the manager needs refreshAll before the rows are read.
class ControlsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        // Attached before the window opens, so whatever the page changes from then on goes to this
        // test's file.
        manager.attachFile(mappingsFile);
        window = std::make_unique<ControlsWindow>(manager);
        // The clicks go through the window's peer, so no test may start before there is one.
        ASSERT_TRUE(waitFor([this] { return window->isShowing() && window->getPeer() != nullptr; }));
        // Collects the page's messages as "title: text" instead of showing them, so no box waits
        // for an answer and a test can look for the exact string.
        page().showMessage = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
            messages.add(title + ": " + text);
        };
    }

    // The window has to go before the members do: messages is declared after it and would
    // otherwise be destroyed first, while the page's showMessage still refers to it. Resetting is
    // harmless when a test has already closed the window.
    void TearDown() override { window.reset(); }

    // Valid only while the window exists, so it must not be called after a test has reset it.
    ControlsPage& page() { return window->getPage(); }

    ControlRow& row(const juce::String& identifier)
    {
        auto* found = page().findRow(identifier);
        EXPECT_NE(found, nullptr) << identifier;
        return *found;
    }

    // Scrolls the row into view and clicks one of its parts through the window's peer.
    void clickInRow(const juce::String& identifier, juce::Component& (*part)(ControlRow&))
    {
        auto& r = row(identifier);
        auto& viewport = page().getViewport();
        // The row is nested inside the scrolled content, so its own position is not enough; the
        // viewport scrolls in the content's coordinates.
        const auto inContent = viewport.getViewedComponent()->getLocalArea(&r, r.getLocalBounds());
        // Leaves 40 pixels above the row where there is room. A row at y 300 scrolls to 260, and
        // one at y 25 would give -15 and is held at 0.
        viewport.setViewPosition(0, juce::jmax(0, inContent.getY() - 40));
        velmora_test::runPosted(); // what was posted meanwhile has run
        peerClick(part(r));
    }

    // Declared first, so JUCE is running before the other members are built and until they are
    // gone.
    juce::ScopedJuceInitialiser_GUI gui;

    velmora_test::PinnedLanguage language;
    TemporaryHome home { "controls_page_home" };
    // Its initialiser calls home, so it must stay declared after it.
    juce::File mappingsFile = home.folder().getChildFile("midi_mappings.xml");
    MidiLearnManager manager;
    std::unique_ptr<ControlsWindow> window;
    juce::StringArray messages;
};
} // namespace

TEST_F(ControlsPageTest, EveryLearnableControlHasOneRowInItsCategory)
{
    const struct
    {
        const char* title;
        int rows;
        const char* first;
    } expected[] = { { "Upper Manual Drawbars", 9, "upperDrawbar0" },
                     { "Lower Manual Drawbars", 9, "lowerDrawbar0" },
                     { "Pedal Drawbars", 3, "pedalDrawbar0" },
                     { "Percussion", 4, "percOnOff" },
                     { "Vibrato", 3, "vibUpper" },
                     { "Effects", 8, "keyclick" } };
    const auto& categories = page().getCategories();
    // Stops the test on a different count, because the loop indexes the expected table by the
    // page's categories and would read past its end if there were more.
    ASSERT_EQ(categories.size(), std::size(expected));
    for (size_t i = 0; i < categories.size(); ++i)
    {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(categories[i]->getTitle(), expected[i].title);
        // Also guards the front() call below, which needs at least one row.
        ASSERT_EQ((int) categories[i]->getRows().size(), expected[i].rows);
        EXPECT_EQ(categories[i]->getRows().front()->getIdentifier(), expected[i].first);
    }
    // The opposite direction, from the control table to the page: a learnable control must have a
    // row under its key, and one that is not learnable must have none.
    for (const auto& r : Controls::rows())
    {
        SCOPED_TRACE(r.key);
        auto* shown = page().findRow(r.key);
        EXPECT_EQ(shown != nullptr, r.learnable);
        if (shown != nullptr)
        {
            EXPECT_EQ(shown->getDisplayName(), r.displayName);
        }
    }
}

TEST_F(ControlsPageTest, RowsShowTheMappingsOfTheLearnManager)
{
    manager.assignMapping({ "reverb", 2, MidiLearnManager::controllerMessage, 74, true }); // learned on channel 3
    // Channels are stored from 0 and shown from 1, so 9 appears as Ch10. The message type decides
    // the prefix, here Note in place of CC.
    manager.assignMapping({ "percHarm", 9, MidiLearnManager::noteOnMessage, 36, false });
    manager.removeMapping("lowerDrawbar8");
    page().refreshAll();

    // Covers two mappings left as they were, the two assigned above, one removed and one control
    // that has none. Without a mapping there is nothing to invert, so the toggle is disabled as
    // well as off.
    const struct
    {
        const char* identifier;
        const char* number;
        const char* channel;
        bool invertEnabled, inverted;
    } cases[] = {
        { "upperDrawbar0", "CC70", "Ch1", true, false },   { "pedalDrawbar2", "CC72", "Ch3", true, false },
        { "reverb", "CC74", "Ch3", true, true },           { "percHarm", "Note36", "Ch10", true, false },
        { "lowerDrawbar8", "---", "---", false, false },   { "eqMid", "---", "---", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.identifier);
        auto& r = row(c.identifier);
        EXPECT_EQ(r.getControllerLabel().getText(), c.number);
        EXPECT_EQ(r.getChannelLabel().getText(), c.channel);
        EXPECT_EQ(r.getInvertToggle().isEnabled(), c.invertEnabled);
        EXPECT_EQ(r.getInvertToggle().getToggleState(), c.inverted);
    }
    page().getViewport().setViewPosition(0, 0);
    velmora_test::runPosted(); // what was posted meanwhile has run
    EXPECT_TRUE(saveSnapshot(page(), "controls_page.png"));
    // The full content height is more than can be scrolled; the viewport limits it, which brings
    // the last rows into view.
    page().getViewport().setViewPosition(0, page().getViewport().getViewedComponent()->getHeight());
    velmora_test::runPosted(); // what was posted meanwhile has run
    EXPECT_TRUE(saveSnapshot(page(), "controls_page_end.png"));
}

TEST_F(ControlsPageTest, ButtonsChangeTheMappingsAndTheFileFollowsAtOnce)
{
    juce::StringArray requests;
    page().onLearn = [&](const juce::String& id, const juce::String& name) { requests.add("learn " + id + " " + name); };
    page().onEdit = [&](const juce::String& id, const juce::String& name) { requests.add("edit " + id + " " + name); };

    using Part = juce::Component& (*) (ControlRow&);
    // The lambdas capture nothing, so they convert to the plain function pointer that clickInRow
    // takes. The written return type is needed: without it they would return a button by value
    // instead of a component reference.
    const Part defaultButton = [](ControlRow& r) -> juce::Component& { return r.getDefaultButton(); };
    const Part invertToggle = [](ControlRow& r) -> juce::Component& { return r.getInvertToggle(); };
    const Part learnButton = [](ControlRow& r) -> juce::Component& { return r.getLearnButton(); };
    const Part editButton = [](ControlRow& r) -> juce::Component& { return r.getEditButton(); };

    const Mapping percVolDefault { "percVol", 0, MidiLearnManager::controllerMessage, 81, false };
    // The cases run in order on one manager and one file, and later ones build on earlier ones:
    // "Inv again" undoes the inversion before it, and the check after the loop relies on keyclick
    // having lost CC 91 in the second case.
    const struct
    {
        const char* name;
        std::function<void()> before;
        const char* identifier;
        Part part;
        std::optional<Mapping> expected; // in the manager and in the file
        const char* shown;               // the row's controller column afterwards
        const char* said;                // a request or message, or null
    } cases[] = {
        { "Default restores a cleared mapping", [&] { manager.removeMapping("percVol"); }, "percVol", defaultButton,
          percVolDefault, "CC81", nullptr },
        { "Default takes the message back from the control that learned it",
          [&] { manager.assignMapping({ "keyclick", 0, MidiLearnManager::controllerMessage, 91, false }); }, "reverb",
          defaultButton, Mapping { "reverb", 0, MidiLearnManager::controllerMessage, 91, false }, "CC91", nullptr },
        { "Inv inverts", nullptr, "upperDrawbar3", invertToggle,
          Mapping { "upperDrawbar3", 0, MidiLearnManager::controllerMessage, 73, true }, "CC73", nullptr },
        { "Inv again restores", nullptr, "upperDrawbar3", invertToggle,
          Mapping { "upperDrawbar3", 0, MidiLearnManager::controllerMessage, 73, false }, "CC73", nullptr },
        { "Default without a default says so and changes nothing", nullptr, "eqHigh", defaultButton, std::nullopt,
          "---", "No Default: This control has no default MIDI mapping." },
        { "Learn asks the owner", nullptr, "vibratoType", learnButton,
          Mapping { "vibratoType", 0, MidiLearnManager::controllerMessage, 92, false }, "CC92",
          "learn vibratoType Vibrato Type" },
        { "Edit asks the owner", nullptr, "leslie", editButton,
          Mapping { "leslie", 0, MidiLearnManager::controllerMessage, 1, false }, "CC1", "edit leslie Leslie Rotary" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.before)
        {
            c.before();
            page().refreshAll();
        }
        // Emptied for each case, so that text left by an earlier click cannot satisfy the wait
        // below.
        requests.clear();
        messages.clear();
        clickInRow(c.identifier, c.part);
        // Cases with a text leave the mapping as it is, so waiting for the mapping would succeed
        // at once, even before the click was handled. They wait for the text instead; the others
        // wait for the mapping to change.
        if (c.said != nullptr)
            EXPECT_TRUE(waitFor([&] { return requests.contains(c.said) || messages.contains(c.said); }))
                << requests.joinIntoString("|") << messages.joinIntoString("|");
        else
            EXPECT_TRUE(waitFor([&] { return manager.getMapping(c.identifier) == c.expected; }));
        // Repeats the comparison after the wait for two reasons: a failure prints both mappings,
        // and for Learn and Edit it shows that asking the owner changed nothing.
        EXPECT_EQ(manager.getMapping(c.identifier), c.expected);
        // Read without any further wait, so saving has to be part of the change and cannot be left
        // to a later timer.
        EXPECT_EQ(savedMapping(mappingsFile, c.identifier), c.expected);
        EXPECT_EQ(row(c.identifier).getControllerLabel().getText(), c.shown);
    }
    // The control that gave its message up to the restored default no longer holds it, on disk too.
    EXPECT_FALSE(savedMapping(mappingsFile, "keyclick").has_value());
}

TEST_F(ControlsPageTest, InvertAllToggleReportsToTheOwnerAndStartsFromItsFlag)
{
    std::vector<bool> reported;
    page().onInvertAllChanged = [&](bool on) { reported.push_back(on); };
    // Sets the toggle from the owner's flag without reporting it back; the list must still be
    // empty afterwards.
    page().setInvertAllState(true);
    EXPECT_TRUE(page().getInvertAllToggle().getToggleState());
    EXPECT_TRUE(reported.empty());

    peerClick(page().getInvertAllToggle(), juce::Point<int>(10, 15));
    // Must stop the test on failure, since front() on an empty vector is undefined. The toggle was
    // on, so one click reports false.
    ASSERT_TRUE(waitFor([&] { return reported.size() == 1; }));
    EXPECT_FALSE(reported.front());
}

TEST_F(ControlsPageTest, CloseButtonLeavesTheDeletionToTheOwner)
{
    // Without an owner's callback the window only hides.
    window->closeButtonPressed();
    EXPECT_FALSE(window->isVisible());
    // Shown again so that the second way also starts from an open window.
    window->setVisible(true);

    // The owner's way: its pointer is reset from a posted message, after the callback returned.
    window->onCloseRequested = [this] { juce::MessageManager::callAsync([this] { window.reset(); }); };
    window->closeButtonPressed();
    // The window must still exist here, because closeButtonPressed is one of its own methods and
    // has only just returned. The posted reset runs when the wait below turns the message loop.
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(waitFor([this] { return window == nullptr; }));
}

// ---------------------------------------------------------------------------------------------
// Mapping editor

TEST(MidiEditDialogTest, FieldsAreReadWithinTheirRanges)
{
    // Leading digits count and the rest is dropped: "64abc" gives 64 and "12.9" gives 12, while
    // text without a number counts as 0. Numbers are held to 0-127. Channels are typed as 1-16 and
    // stored one lower, so "3" becomes 2, and both "0" and "-2" end at 0. The long digit strings
    // exceed a 32-bit int and must still land on the upper limits.
    const struct
    {
        const char *controller, *channel;
        int number, channel0;
    } cases[] = {
        { "74", "3", 74, 2 },     { "0", "0", 0, 0 },        { "200", "99", 127, 15 }, { "127", "16", 127, 15 },
        { "-5", "-2", 0, 0 },     { "abc", "x", 0, 0 },      { "", "", 0, 0 },         { " 12 ", " 7 ", 12, 6 },
        { "12.9", "2.5", 12, 1 }, { "64abc", "4ch", 64, 3 }, { "99999999999999", "99999999999999", 127, 15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.controller) + " / " + c.channel);
        const auto m = mappingFromFields("reverb", { c.controller, c.channel, true });
        EXPECT_EQ(m.ElementId, "reverb");
        // The fields carry no message type, so the result is a controller mapping.
        EXPECT_EQ(m.MessageType, MidiLearnManager::controllerMessage);
        EXPECT_EQ(m.MidiNumber, c.number);
        EXPECT_EQ(m.MidiChannel, c.channel0);
        EXPECT_TRUE(m.Inverted);
    }
}

TEST_F(ControlsPageTest, EditorStartsFromTheMappingAndSavesItsAnswerAtOnce)
{
    manager.assignMapping({ "expression", 4, MidiLearnManager::controllerMessage, 7, true });
    struct Asked
    {
        juce::String name;
        MidiEditFields fields;
    };
    std::vector<Asked> asked;
    std::optional<MidiEditFields> answer;
    // Stands in for the box and replies before it returns, so results can be checked without
    // waiting. It holds answer by reference, so the value set before each call decides whether
    // that call cancels or saves.
    const MidiEditPrompt prompt = [&](const juce::String& name, const MidiEditFields& initial, auto reply) {
        asked.push_back({ name, initial });
        reply(answer);
    };
    int applied = 0;
    const auto onApplied = [&] {
        ++applied;
        page().refreshAll();
    };

    answer = std::nullopt; // Cancel
    showMidiEditDialog(manager, "expression", "Expression", onApplied, prompt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "Expression");
    EXPECT_EQ(asked[0].fields.controllerText, "7");
    EXPECT_EQ(asked[0].fields.channelText, "5");
    EXPECT_TRUE(asked[0].fields.inverted);
    // An empty answer must not reach onApplied, which is how the owner learns that something
    // changed.
    EXPECT_EQ(applied, 0);

    // The number is limited to 127, and channel "0" to channel 1, stored as 0. The false clears
    // the inversion that the mapping started with.
    answer = MidiEditFields { "200", "0", false };
    showMidiEditDialog(manager, "expression", "Expression", onApplied, prompt);
    const Mapping expected { "expression", 0, MidiLearnManager::controllerMessage, 127, false };
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(manager.getMapping("expression"), expected);
    EXPECT_EQ(savedMapping(mappingsFile, "expression"), expected);
    // The row shows the new number because onApplied refreshed the page after the mapping was
    // assigned.
    EXPECT_EQ(row("expression").getControllerLabel().getText(), "CC127");

    // A control without a mapping starts from CC 0 on channel 1.
    manager.removeMapping("eqLow");
    // answer still holds the fields from the save above, so this call is not a cancel; only the
    // values it starts from are checked.
    showMidiEditDialog(manager, "eqLow", "EQ Low", onApplied, prompt);
    EXPECT_EQ(asked.back().fields.controllerText, "0");
    EXPECT_EQ(asked.back().fields.channelText, "1");
    EXPECT_FALSE(asked.back().fields.inverted);
}

TEST_F(ControlsPageTest, EditorBoxAnswersWhatWasTypedWhenOkIsClicked)
{
    // The outer optional tells whether any reply came, the inner one whether it was OK with fields
    // or a cancel. Assigning an empty inner value still fills the outer one, so a cancel would not
    // look like silence.
    std::optional<std::optional<MidiEditFields>> replied;
    defaultMidiEditPrompt()("Keyclick", { "20", "1", false }, [&](std::optional<MidiEditFields> fields) {
        replied = fields;
    });
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The prompt returns while its box is still to be answered, so the box is looked up as the
        // current modal component. The cast gives null for anything else, and the wait goes on.
        box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        return box != nullptr && box->isShowing();
    }));
    EXPECT_EQ(box->getName(), "Edit MIDI Mapping");
    EXPECT_EQ(box->getTextEditorContents("cc"), "20");
    EXPECT_EQ(box->getTextEditorContents("channel"), "1");
    // The stray letter is deliberate: the box hands back the text as typed, and mappingFromFields
    // turns "33x" into 33 further down. Channel "12" is stored as 11.
    box->getTextEditor("cc")->setText("33x");
    box->getTextEditor("channel")->setText("12");
    // Item ids start at 1, since JUCE keeps 0 for no selection; 2 is the inverted choice, as the
    // last check on the mapping confirms.
    box->getComboBoxComponent("invert")->setSelectedId(2);
    velmora_test::runPosted(); // what was posted meanwhile has run
    EXPECT_TRUE(saveSnapshot(*box, "midi_edit_dialog.png"));

    juce::Button* ok = nullptr;
    for (auto* child : box->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == "OK")
            ok = b;
    ASSERT_NE(ok, nullptr);
    peerClick(*ok);
    ASSERT_TRUE(waitFor([&] { return replied.has_value(); }));
    // Separates OK from a cancel and must hold before both optionals are dereferenced below.
    ASSERT_TRUE(replied->has_value());
    const auto m = mappingFromFields("keyclick", **replied);
    EXPECT_EQ(m.MidiNumber, 33);
    EXPECT_EQ(m.MidiChannel, 11);
    EXPECT_TRUE(m.Inverted);
    // The box goes once its answer is given.
    EXPECT_TRUE(waitFor([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
}
