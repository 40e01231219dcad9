// The inbox other threads post into: the latest value per control, in first-arrival order,
// one message for a burst, nothing lost in a flood from several threads, released keys kept.
#include "console/ControlInbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "message_loop.h"

namespace
{
using velmora_test::waitFor;
using Item = ControlInbox::Item;
using Kind = ControlInbox::Kind;

class ControlInboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inbox->onDelivery = [this](const std::vector<Item>& items) {
            ++deliveries;
            for (const auto& item : items)
            {
                received.push_back(item);
                latest[{ (int) item.kind, item.index }] = item.value;
            }
        };
    }
    void TearDown() override { inbox->onDelivery = nullptr; }

    juce::ScopedJuceInitialiser_GUI gui;
    std::shared_ptr<ControlInbox> inbox = ControlInbox::create();
    int deliveries = 0;
    std::vector<Item> received;
    std::map<std::pair<int, int>, double> latest;
};

TEST_F(ControlInboxTest, ABurstIsOneDeliveryOfTheLastValuesInFirstArrivalOrder)
{
    std::thread([this] {
        for (int v = 0; v <= 127; ++v)
            inbox->postControl(ControlId::reverb, v, Origin::midiLearn);
        inbox->postControl(ControlId::upperDrawbar0, 3, Origin::midiLearn);
        inbox->postControl(ControlId::reverb, 40, Origin::remote); // the last one wins, origin too
    }).join();
    ASSERT_TRUE(waitFor([this] { return deliveries > 0; }));
    EXPECT_EQ(deliveries, 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, Kind::control);
    EXPECT_EQ(received[0].index, (int) ControlId::reverb);
    EXPECT_EQ(received[0].value, 40.0);
    EXPECT_EQ(received[0].origin, Origin::remote);
    EXPECT_EQ(received[1].index, (int) ControlId::upperDrawbar0);
    EXPECT_EQ(received[1].value, 3.0);
}

TEST_F(ControlInboxTest, AReleasedKeyIsDeliveredReleasedAndBadIndicesAreIgnored)
{
    inbox->postKey(1, 60, 100);
    inbox->postKey(1, 60, 0);
    inbox->postKey(3, 60, 100);  // no such manual
    inbox->postKey(0, 128, 100); // no such note
    inbox->postPresetProgram(16, 3);
    inbox->postPresetNote(0, 30, 90);
    inbox->deliverNow();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, Kind::key);
    EXPECT_EQ(received[0].index, 128 + 60);
    EXPECT_EQ(received[0].value, 0.0);
    EXPECT_EQ(received[1].kind, Kind::presetNote);
    // The message posted for them finds nothing left.
    velmora_test::runPosted();
    EXPECT_EQ(received.size(), 2u);
}

// Four MIDI threads sweep controls and play keys as fast as they can while the message thread
// takes deliveries: at the end every control and key shows the last value sent to it.
TEST_F(ControlInboxTest, AFloodEndsWithTheFinalValueEverywhere)
{
    constexpr int threads = 4, rounds = 20000;
    std::atomic<int> done { 0 };
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            const auto control = (ControlId) t; // an upper drawbar each
            for (int i = 0; i < rounds; ++i)
            {
                inbox->postControl(control, i % 9, Origin::midiLearn);
                inbox->postKey(t % 3, 40 + t, i % 2 == 0 ? 100 : 0); // ends released
            }
            inbox->postControl(control, t, Origin::midiLearn);
            ++done;
        });
    EXPECT_TRUE(waitFor([&] { return done == threads; }, 30000));
    for (auto& s : senders)
        s.join();
    inbox->deliverNow();
    for (int t = 0; t < threads; ++t)
    {
        EXPECT_EQ((latest[{ (int) Kind::control, t }]), (double) t) << t;
        EXPECT_EQ((latest[{ (int) Kind::key, (t % 3) * 128 + 40 + t }]), 0.0) << t;
    }
    // Coalesced: far fewer deliveries than posts.
    EXPECT_LT(deliveries, threads * rounds);
}

TEST_F(ControlInboxTest, APostOutlivingItsInboxIsHarmless)
{
    std::weak_ptr<ControlInbox> weak = inbox;
    inbox->postControl(ControlId::reverb, 1, Origin::midiLearn);
    inbox->onDelivery = nullptr;
    inbox.reset();
    EXPECT_TRUE(weak.expired());
    velmora_test::runPosted(); // the posted message runs and finds the inbox gone
    inbox = ControlInbox::create();
}
} // namespace
