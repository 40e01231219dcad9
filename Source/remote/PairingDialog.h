// Pairing a phone: the secret, the address the phone must reach, the pairing text
// "address:port:SECRET" and the dialog that shows it as text and as a QR code, with New Code,
// Copy, Save PNG and Close. Message thread only.
#pragma once

#include "i18n/Texts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qrcodegen
{
class QrCode;
}

namespace velmora
{
namespace PairingCode
{
constexpr int secretLength = 8;
constexpr const char* secretAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Eight characters of the alphabet, each uniform, from the system's random source; empty only
// when that source fails (an empty secret pairs nobody).
juce::String generateSecret();
// The address to show, from a list of address texts in the system's order: the first
// 192.168.x.x, else the first 10.x.x.x or 172.16-31.x.x, else empty. Loopback and IPv6 are skipped.
juce::String findLocalAddress(const juce::StringArray& addresses);
// This machine's IPv4 addresses as texts.
juce::StringArray systemAddresses();
juce::String pairingText(const juce::String& address, int port, const juce::String& secret);
} // namespace PairingCode

// A text drawn as a QR code (error correction MEDIUM) with a four-module quiet zone.
class QRCodeComponent : public juce::Component
{
public:
    QRCodeComponent();
    ~QRCodeComponent() override;

    void setText(const juce::String& text);
    const juce::String& getText() const { return text; }
    bool hasCode() const { return code != nullptr; }
    // A square picture of whole-pixel modules, about size pixels wide; invalid without a code.
    juce::Image toImage(int size) const;

    void paint(juce::Graphics& g) override;

private:
    juce::String text;
    std::unique_ptr<qrcodegen::QrCode> code;
};

// Seams of the dialog with real defaults: the address list and the folder the picture goes to.
struct PairingEnvironment
{
    static juce::File defaultDesktop();
    std::function<juce::StringArray()> addresses = PairingCode::systemAddresses;
    std::function<juce::File()> desktop = defaultDesktop;
};

class QRCodeDialogContent : public juce::Component
{
public:
    static constexpr int width = 420, height = 540;

    // Called with each new secret; replacesCode is true for New Code, whose old secret must
    // no longer hold, and false for the code made when the dialog opens.
    using SecretChanged = std::function<void(const juce::String& secret, bool replacesCode)>;

    using Environment = PairingEnvironment;

    QRCodeDialogContent(int port, SecretChanged onSecretChanged, Environment environment = {});
    ~QRCodeDialogContent() override;

    // A new address, secret, pairing text and code.
    void regenerate();
    void copyToClipboard();
    // Writes the code as velmora_qr.png into the desktop folder (made when missing, else the
    // home folder); the file where it went, or File() when it failed.
    juce::File savePicture();
    // Asks the owner to close the window (the owner deletes it).
    std::function<void()> onCloseRequested;

    // The status line: the language's text of key, with "{detail}" replaced by detail.
    void setStatus(const juce::String& key, juce::Colour colour, const juce::String& detail = {});
    // Every text in the current language.
    void retranslate();
    const juce::String& getSecret() const { return secret; }
    const juce::String& getPayload() const { return payload; }
    juce::String getStatus() const { return statusLabel.getText(); }
    QRCodeComponent& getCode() { return qrCode; }
    juce::TextButton& getNewCodeButton() { return newCodeButton; }
    juce::TextButton& getCopyButton() { return copyButton; }
    juce::TextButton& getSaveButton() { return saveButton; }
    juce::TextButton& getCloseButton() { return closeButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void flashButton(juce::TextButton& button, const juce::String& text, int ms, const juce::String& restored);

    int port;
    SecretChanged onSecretChanged;
    Environment environment;
    juce::String secret, payload;

    juce::Label titleLabel, instructionsLabel, addressLabel, secretLabel, payloadLabel, statusLabel;
    QRCodeComponent qrCode;
    juce::TextButton newCodeButton, copyButton, saveButton, closeButton;
    juce::String statusKey, statusDetail;
    Texts::Follower languageFollower { [this] { retranslate(); } };
    // The Save button's warning; while the dialog is open only, since a tooltip window polls.
    juce::TooltipWindow tooltips { this, 700 };

    JUCE_DECLARE_WEAK_REFERENCEABLE(QRCodeDialogContent)
};

// The window around the content; its close button and escape ask the owner to close it.
class PairingWindow : public juce::DialogWindow
{
public:
    PairingWindow(std::unique_ptr<QRCodeDialogContent> content, std::function<void()> onCloseRequested);
    void closeButtonPressed() override;
    QRCodeDialogContent& getContent() { return *static_cast<QRCodeDialogContent*>(getContentComponent()); }

private:
    std::function<void()> closeRequested;
};
} // namespace velmora
