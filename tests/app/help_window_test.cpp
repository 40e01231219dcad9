// The help window on the test display: typing in its search field filters the topics, a query
// that finds nothing says so, the list scrolls back to the top and its height follows the text.
#include "dialogs/HelpWindow.h"
#include "i18n/LanguageManager.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "i18n/LanguageManager.h"
#include "i18n/Texts.h"
#include "message_loop.h"
#include "peer_mouse.h"
#include "temporary_home.h"
#include "test_display.h"

using namespace velmora_test;

namespace
{
class HelpWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        // The help as a French player reads it.
        ASSERT_TRUE(french.loadLanguage("fr"));
        Texts::use(&french);
        openWindow();
    }

    void TearDown() override
    {
        window.reset();
        Texts::use(nullptr);
    }

    static LanguageManager::Places sourcePlaces()
    {
        LanguageManager::Places places;
        places.programFolder = juce::File(VELMORA_SOURCE_DIR);
        return places;
    }

    void openWindow()
    {
        window = std::make_unique<HelpWindow>();
        ASSERT_TRUE(waitFor([this] { return window->isShowing() && window->getPeer() != nullptr; }));
    }

    // Clicks into the search field through the window's peer, then types the text key by key
    // into it. The keys go to the field itself: the X focus belongs to whichever window of the
    // shared test display took it last.
    void type(const juce::String& text)
    {
        auto& field = window->getSearchField();
        peerClick(field);
        field.selectAll();
        for (auto p = text.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            field.keyPressed(juce::KeyPress(c, {}, c));
        }
    }

    juce::StringArray shownTitles()
    {
        juce::StringArray titles;
        for (int i : window->getContent().getShownTopics())
            titles.add(helpTopics()[i].title);
        return titles;
    }

    // The lowest row of the content where body text was painted.
    static int lowestInk(const juce::Image& image)
    {
        for (int y = image.getHeight() - 1; y >= 0; --y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                    return y;
        return -1;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home { "help_home" };
    LanguageManager french { sourcePlaces() };
    std::unique_ptr<HelpWindow> window;
};
} // namespace

TEST_F(HelpWindowTest, TopicsAreTheNineteenSubjectsInOrder)
{
    const char* titles[] = { "BIENVENUE DANS VelmoraV3",
                             "TIRETTES HARMONIQUES (DRAWBARS)",
                             u8"ATTÉNUATION HARMONIQUE (HARM HAUT / HARM BAS)",
                             "PERCUSSION",
                             "VIBRATO ET CHORUS",
                             "HAUT-PARLEUR ROTATIF LESLIE",
                             "SECTION EFFETS",
                             "CLAVIERS VIRTUELS",
                             u8"SYSTÈME DE PRESETS COMPLET",
                             u8"PRESETS - CONTRÔLE MIDI",
                             "CONFIGURATION MIDI",
                             u8"INVERSION DES CONTRÔLES MIDI",
                             u8"PÉDALE D'EXPRESSION",
                             "CONFIGURATION AUDIO",
                             u8"ENREGISTREMENT ET MÉTRONOME (panneau unique)",
                             "ACCORDAGE ET DIAPHONIE (CROSSTALK)",
                             u8"FICHIERS ET DONNÉES",
                             "RACCOURCIS CLAVIER",
                             u8"DÉPANNAGE" };
    ASSERT_EQ(helpTopics().size(), (int) std::size(titles));
    for (int i = 0; i < helpTopics().size(); ++i)
    {
        SCOPED_TRACE(titles[i]);
        const auto& topic = helpTopics()[i];
        EXPECT_EQ(topic.title, titles[i]);
        // Several paragraphs each, and keywords to be found by.
        EXPECT_GE(topic.text.length(), 400);
        EXPECT_TRUE(topic.text.contains("\n\n"));
        EXPECT_GE(topic.keywords.size(), 8);
    }
    EXPECT_EQ(window->getName(), juce::String::fromUTF8(u8"Aide VelmoraV3 - Émulateur d'Orgue à Roues Phoniques"));
    EXPECT_EQ(window->getWidth(), HelpWindow::defaultWidth);
    EXPECT_EQ(window->getContent().getWidth(), HelpWindow::defaultWidth - 20);
    velmora_test::runPosted(); // what was posted meanwhile has run
    EXPECT_TRUE(saveSnapshot(window->getContainer(), "help_window.png"));
}

TEST_F(HelpWindowTest, SearchFiltersByTitleTextAndKeywordsInAnyCaseAndWithoutAccents)
{
    const struct
    {
        const char* query;
        std::vector<const char*> included; // among the shown topics
        std::vector<const char*> excluded;
    } cases[] = {
        { "LESLIE", { "HAUT-PARLEUR ROTATIF LESLIE", "BIENVENUE DANS VelmoraV3" }, { u8"PRESETS - CONTRÔLE MIDI" } },
        { "cc11", { u8"PÉDALE D'EXPRESSION" }, { "PERCUSSION" } },           // a keyword
        { "legato", { "PERCUSSION" }, { "CLAVIERS VIRTUELS" } },
        { "Terminal Strip", { "ACCORDAGE ET DIAPHONIE (CROSSTALK)" }, { u8"DÉPANNAGE" } },
        { "reverberation", { "SECTION EFFETS" }, { "ACCORDAGE ET DIAPHONIE (CROSSTALK)" } }, // text: accents
        { "tiRETTe", { "TIRETTES HARMONIQUES (DRAWBARS)" }, { "CONFIGURATION AUDIO" } },
    };
    const int everyTopicHeight = window->getContent().getHeight();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.query);
        window->getViewport().setViewPosition(0, 600);
        type(c.query);
        ASSERT_TRUE(waitFor([&] { return window->getContent().getQuery() == c.query; }));
        const auto titles = shownTitles();
        for (auto* t : c.included)
            EXPECT_TRUE(titles.contains(t)) << t;
        for (auto* t : c.excluded)
            EXPECT_FALSE(titles.contains(t)) << t;
        // Every topic holding the query as typed, in plain lower case, is among them.
        for (const auto& topic : helpTopics())
        {
            const auto all = (topic.title + "\n" + topic.text + "\n" + topic.keywords.joinIntoString("\n")).toLowerCase();
            if (all.contains(juce::String(c.query).toLowerCase()))
            {
                EXPECT_TRUE(titles.contains(topic.title)) << topic.title;
            }
        }
        EXPECT_EQ(window->getViewport().getViewPositionY(), 0);
        EXPECT_LT(window->getContent().getHeight(), everyTopicHeight);
    }
}

TEST_F(HelpWindowTest, NoMatchIsSaidAndTheClearButtonBringsEveryTopicBack)
{
    type("xylophone");
    ASSERT_TRUE(waitFor([&] { return window->getContent().getQuery() == "xylophone"; }));
    EXPECT_TRUE(window->getContent().getShownTopics().isEmpty());
    auto& content = window->getContent();
    EXPECT_EQ(content.getHeight(), window->getViewport().getMaximumVisibleHeight());
    // The grey "no match" line, in the middle of what the window shows.
    const auto image = content.createComponentSnapshot(content.getLocalBounds(), true, 1.0f);
    int grey = 0;
    for (int y = content.getHeight() / 2 - 12; y < content.getHeight() / 2 + 12; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.4f)
                ++grey;
    EXPECT_GT(grey, 50);
    velmora_test::runPosted(); // what was posted meanwhile has run
    EXPECT_TRUE(saveSnapshot(window->getContainer(), "help_window_no_match.png"));

    peerClick(window->getClearButton());
    ASSERT_TRUE(waitFor([&] { return content.getQuery().isEmpty(); }));
    EXPECT_TRUE(window->getSearchField().isEmpty());
    EXPECT_EQ(content.getShownTopics().size(), helpTopics().size());
}

TEST_F(HelpWindowTest, ContentHeightFollowsTheText)
{
    auto& content = window->getContent();
    const int width = content.getWidth();
    const struct
    {
        const char* query;
        int topics;
    } cases[] = { { "", 19 }, { "percussion", -1 }, { "diaphonie", 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.query);
        if (*c.query != 0)
            type(c.query);
        ASSERT_TRUE(waitFor([&] { return content.getQuery() == c.query; }));
        if (c.topics >= 0)
        {
            EXPECT_EQ(content.getShownTopics().size(), c.topics);
        }
        const int needed = content.getNeededHeight(width);
        EXPECT_EQ(content.getHeight(), juce::jmax(needed, window->getViewport().getMaximumVisibleHeight()));
        // The last line of text ends just above the bottom: nothing cut off, no long empty tail.
        const auto image = content.createComponentSnapshot(content.getLocalBounds(), true, 1.0f);
        const int ink = lowestInk(image);
        if (needed >= window->getViewport().getMaximumVisibleHeight())
        {
            EXPECT_LT(ink, content.getHeight() - 20);
            EXPECT_GT(ink, content.getHeight() - 60);
        }
    }
    // With every topic, a narrower window wraps the text on more lines and the content grows.
    peerClick(window->getClearButton());
    ASSERT_TRUE(waitFor([&] { return content.getQuery().isEmpty(); }));
    EXPECT_TRUE(saveSnapshot(content, "help_content_all_topics.png"));
    const int wide = content.getHeight();
    window->setSize(500, HelpWindow::defaultHeight);
    ASSERT_TRUE(waitFor([&] { return content.getWidth() == 480; }));
    EXPECT_GT(content.getHeight(), wide);
}

TEST_F(HelpWindowTest, CloseButtonLeavesTheDeletionToTheOwner)
{
    // Without an owner's callback the window only hides.
    window->closeButtonPressed();
    EXPECT_FALSE(window->isVisible());
    window->setVisible(true);

    // The owner's way: its pointer is reset from a posted message, after the callback returned.
    window->onCloseRequested = [this] { juce::MessageManager::callAsync([this] { window.reset(); }); };
    window->closeButtonPressed();
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(waitFor([this] { return window == nullptr; }));
}

// From inside the window: its Close button, and Escape wherever the keyboard focus is in it.
TEST_F(HelpWindowTest, TheCloseButtonAndEscapeCloseIt)
{
    EXPECT_EQ(window->getCloseButton().getButtonText(), french.getText("help_window", "close"));
    EXPECT_TRUE(window->getContainer().getLocalBounds().contains(window->getCloseButton().getBounds()));
    EXPECT_GE(window->getCloseButton().getY(), window->getViewport().getBottom());
    EXPECT_TRUE(saveSnapshot(window->getContainer(), "help_window.png"));

    struct Case
    {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        { "the Close button", [this] { peerClick(window->getCloseButton()); } },
        { "Escape in the search field",
          [this] {
              peerClick(window->getSearchField());
              window->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
          } },
        { "Escape over the list",
          [this] {
              window->getSearchField().giveAwayKeyboardFocus();
              window->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (window == nullptr)
            openWindow();
        window->onCloseRequested = [this] { juce::MessageManager::callAsync([this] { window.reset(); }); };
        c.act();
        EXPECT_TRUE(waitFor([this] { return window == nullptr; }));
    }
}
