/*
 * Draws a random secret, joins it to this machine's address and port, and shows the result as
 * labels and as a QR code that can be copied or saved as a picture. regenerate is the centre: it
 * replaces secret, payload, labels and code together, and both the constructor and the New Code
 * button call it before they report the secret through onSecretChanged. The status line is held as
 * a key with its detail, so retranslate can build it again in another language.
 */
#include "PairingDialog.h"

#include <qrcodegen.hpp>

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace velmora
{
namespace
{
const juce::Colour DIALOG_BACKGROUND(0xff2a2a2a);
const juce::Colour STATUS_ORANGE(0xffffa500);
const juce::Colour STATUS_GREY(0xff888888);
const juce::Colour STATUS_RED(0xffff0000);
const juce::Colour STATUS_GREEN(0xff008000);
constexpr int QUIET_ZONE_MODULES = 4;
constexpr int PICTURE_SIZE = 512;
constexpr const char* PICTURE_NAME = "velmora_qr.png";
constexpr int COPY_FLASH_MS = 1500, SAVE_FLASH_MS = 2000;
const Texts::Section text { "pairing_dialog" };

void style(juce::Label& label, float height, bool bold, juce::uint32 colour, bool italic = false)
{
    int flags = juce::Font::plain;
    if (bold)
        flags |= juce::Font::bold;
    if (italic)
        flags |= juce::Font::italic;
    label.setFont(juce::Font(height, flags));
    label.setColour(juce::Label::textColourId, juce::Colour(colour));
    label.setJustificationType(juce::Justification::centred);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The pairing code

juce::String PairingCode::generateSecret()
{
    // With the 36 characters of this alphabet 256 % 36 is 4, so limit is 252 and the bytes 252 to
    // 255 are dropped; if kept, they would make the first four characters likelier.
    const size_t alphabetSize = std::strlen(secretAlphabet);
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that
    // every character is equally likely.
    const unsigned limit = 256u - 256u % (unsigned) alphabetSize;
    juce::String secret;
    while (secret.length() < secretLength)
    {
        unsigned char bytes[32];
        // The call may deliver fewer bytes than asked for, so just the first n are read, and the
        // outer loop draws again until the secret has its full length.
        const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        if (n < 0)
        {
            // A signal interrupted the call; asking again is enough.
            if (errno == EINTR)
                continue;
            // Characters gathered so far are thrown away: the caller gets a full secret or an
            // empty one, not a short one.
            return {};
        }
        for (ssize_t i = 0; i < n && secret.length() < secretLength; ++i)
            if (bytes[i] < limit)
                secret += juce::String::charToString((juce::juce_wchar) secretAlphabet[bytes[i] % alphabetSize]);
    }
    return secret;
}

juce::String PairingCode::findLocalAddress(const juce::StringArray& addresses)
{
    juce::String privateAddress;
    for (const auto& address : addresses)
    {
        if (address == "127.0.0.1" || address.containsChar(':'))
            continue;
        if (address.startsWith("192.168."))
            return address;
        // The first fallback is kept, but the loop goes on because a 192.168 address may still
        // follow.
        if (privateAddress.isNotEmpty())
            continue;
        const int second = address.fromFirstOccurrenceOf(".", false, false).getIntValue();
        if (address.startsWith("10.") || (address.startsWith("172.") && second >= 16 && second <= 31))
            privateAddress = address;
    }
    return privateAddress;
}

juce::StringArray PairingCode::systemAddresses()
{
    juce::StringArray texts;
    for (const auto& address : juce::IPAddress::getAllAddresses(false))
        texts.add(address.toString());
    return texts;
}

juce::String PairingCode::pairingText(const juce::String& address, int port, const juce::String& secret)
{
    return address + ":" + juce::String(port) + ":" + secret;
}

// ---------------------------------------------------------------------------------------------
// The code

QRCodeComponent::QRCodeComponent() = default;
QRCodeComponent::~QRCodeComponent() = default;

void QRCodeComponent::setText(const juce::String& newText)
{
    text = newText;
    try
    {
        code = std::make_unique<qrcodegen::QrCode>(
            qrcodegen::QrCode::encodeText(text.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM));
    }
    catch (const std::exception&) // too long for any QR code
    {
        // Drops the former code too, so the component does not go on showing one that belongs to
        // an earlier text.
        code.reset();
    }
    repaint();
}

juce::Image QRCodeComponent::toImage(int size) const
{
    if (code == nullptr)
        return {};
    // The scale is rounded down to keep modules at whole pixels, so the picture is usually a
    // little smaller than size: 29 modules and the quiet zone make 37, and 280 / 37 gives scale 7
    // and a width of 259. When size is below the module count the scale stays 1 and the picture
    // comes out larger than asked.
    const int modules = code->getSize() + 2 * QUIET_ZONE_MODULES;
    const int scale = juce::jmax(1, size / modules);
    juce::Image image(juce::Image::RGB, modules * scale, modules * scale, false);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    for (int y = 0; y < code->getSize(); ++y)
        for (int x = 0; x < code->getSize(); ++x)
            if (code->getModule(x, y))
                g.fillRect((x + QUIET_ZONE_MODULES) * scale, (y + QUIET_ZONE_MODULES) * scale, scale, scale);
    return image;
}

void QRCodeComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    // There is no code before the first setText, nor after a text that did not fit.
    if (code == nullptr)
    {
        g.setColour(juce::Colours::red);
        g.setFont(14.0f);
        g.drawText(Texts::get("pairing_dialog", "qrError"), getLocalBounds(), juce::Justification::centred);
        return;
    }
    const juce::Image image = toImage(juce::jmin(getWidth(), getHeight()));
    // Centres what the rounding in toImage left over; the white fill around it merely widens the
    // quiet zone.
    g.drawImageAt(image, (getWidth() - image.getWidth()) / 2, (getHeight() - image.getHeight()) / 2);
}

// ---------------------------------------------------------------------------------------------
// The dialog

juce::File PairingEnvironment::defaultDesktop()
{
    // The user's XDG desktop folder (user-dirs.dirs), ~/Desktop when it names none.
    return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

QRCodeDialogContent::QRCodeDialogContent(int serverPort, SecretChanged secretChanged, Environment env)
    : port(serverPort), onSecretChanged(std::move(secretChanged)), environment(std::move(env))
{
    style(titleLabel, 20.0f, true, 0xffffffff);
    style(instructionsLabel, 12.0f, false, 0xffaaaaaa);
    style(addressLabel, 14.0f, true, 0xff00ff00);
    style(secretLabel, 12.0f, false, 0xffcccccc);
    style(payloadLabel, 11.0f, false, 0xff888888, true);
    style(statusLabel, 11.0f, false, STATUS_ORANGE.getARGB());
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &titleLabel, &instructionsLabel, &qrCode, &addressLabel, &secretLabel, &payloadLabel, &statusLabel,
             &newCodeButton, &copyButton, &saveButton, &closeButton })
        addAndMakeVisible(c);

    // The dialog already shows the new secret when the owner hears of it.
    newCodeButton.onClick = [this] {
        regenerate();
        if (onSecretChanged)
            onSecretChanged(secret, true);
    };
    copyButton.onClick = [this] { copyToClipboard(); };
    saveButton.onClick = [this] {
        // An empty File is savePicture's sign of failure; the status line has been set by then,
        // and the button gives a brief echo of the result.
        const bool saved = savePicture() != juce::File();
        flashButton(saveButton, text(saved ? "saved" : "error"), SAVE_FLASH_MS, text("save"));
    };
    closeButton.onClick = [this] {
        if (onCloseRequested)
            onCloseRequested();
    };

    // Captions come first. Secret, payload and status key are still empty here, and regenerate
    // then writes those labels with their values.
    retranslate();
    regenerate();
    if (onSecretChanged)
        onSecretChanged(secret, false);
    setSize(width, height);
}

void QRCodeDialogContent::retranslate()
{
    titleLabel.setText(text("heading"), juce::dontSendNotification);
    instructionsLabel.setText(text("instructions"), juce::dontSendNotification);
    newCodeButton.setButtonText(text("newCode"));
    copyButton.setButtonText(text("copy"));
    saveButton.setButtonText(text("save"));
    saveButton.setTooltip(text("saveTooltip"));
    closeButton.setButtonText(text("close"));
    // Caption and value share one label, so the stored value has to be joined to the new caption
    // again.
    secretLabel.setText(text("secret") + " " + secret, juce::dontSendNotification);
    payloadLabel.setText(text("payload") + " " + payload, juce::dontSendNotification);
    // Built from the stored key and detail, not from the shown text, so a saved path outlives a
    // change of language. The colour stays as setStatus left it.
    if (statusKey.isNotEmpty())
        statusLabel.setText(text(statusKey).replace("{detail}", statusDetail), juce::dontSendNotification);
    // Finds nothing while the constructor runs, as the content is not inside a window yet.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->setName(text("title"));
}

// Cleared while the members still exist, so that a caption timer still pending finds no dialog.
QRCodeDialogContent::~QRCodeDialogContent() { masterReference.clear(); }

void QRCodeDialogContent::setStatus(const juce::String& key, juce::Colour colour, const juce::String& detail)
{
    statusKey = key;
    statusDetail = detail;
    statusLabel.setText(text(key).replace("{detail}", detail), juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, colour);
}

void QRCodeDialogContent::regenerate()
{
    // Asked for anew on each call, so New Code also picks up a network that has changed since the
    // dialog opened.
    juce::String address = PairingCode::findLocalAddress(environment.addresses());
    if (address.isNotEmpty())
        setStatus("ready", STATUS_GREY);
    else
    {
        // The code is still built, around the loopback address, so the labels stay filled; the red
        // status marks that no usable address was found.
        setStatus("noAddress", STATUS_RED);
        address = "127.0.0.1";
    }
    secret = PairingCode::generateSecret();
    payload = PairingCode::pairingText(address, port, secret);
    addressLabel.setText(address + ":" + juce::String(port), juce::dontSendNotification);
    secretLabel.setText(text("secret") + " " + secret, juce::dontSendNotification);
    payloadLabel.setText(text("payload") + " " + payload, juce::dontSendNotification);
    qrCode.setText(payload);
}

void QRCodeDialogContent::copyToClipboard()
{
    juce::SystemClipboard::copyTextToClipboard(payload);
    flashButton(copyButton, text("copied"), COPY_FLASH_MS, text("copy"));
}

juce::File QRCodeDialogContent::savePicture()
{
    juce::File folder = environment.desktop();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const juce::File target = folder.getChildFile(PICTURE_NAME);
    // Drawn afresh and independent of the size on screen. PICTURE_SIZE is a target: the 37 modules
    // of the example in toImage give 512 / 37 = 13 and a picture 481 pixels wide.
    const juce::Image image = qrCode.toImage(PICTURE_SIZE);

    bool written = false;
    // Without a code toImage returns an invalid image, and the save then ends as a failure.
    if (image.isValid())
    {
        // Written beside the target, readable by its owner only, then moved over it whole.
        juce::TemporaryFile temporary(target);
        {
            // The inner block closes the stream before the file's mode is changed and the file is
            // moved.
            juce::FileOutputStream out(temporary.getFile());
            juce::PNGImageFormat png;
            written = out.openedOk() && png.writeImageToStream(image, out);
            // Pushes out buffered bytes first, so that a late error, such as a full disk, shows in
            // the status read next.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
        // The picture holds the secret, so the mode is narrowed before the file takes its final
        // name. The && chain skips the move when writing or chmod failed; TemporaryFile then
        // removes its own file at the end of the scope.
        written = written && ::chmod(temporary.getFile().getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0
                  && temporary.overwriteTargetFileWithTemporary();
    }
    if (!written)
    {
        setStatus("saveFailed", STATUS_RED);
        return {};
    }
    setStatus("savedTo", STATUS_GREEN, target.getFullPathName());
    return target;
}

void QRCodeDialogContent::flashButton(juce::TextButton& button, const juce::String& text, int ms,
                                      const juce::String& restored)
{
    button.setButtonText(text);
    // The delayed call may come after the dialog was deleted; the weak references let it do
    // nothing then.
    juce::WeakReference<QRCodeDialogContent> weakThis(this);
    juce::Component::SafePointer<juce::TextButton> safeButton(&button);
    juce::Timer::callAfterDelay(ms, [weakThis, safeButton, restored] {
        if (weakThis != nullptr && safeButton != nullptr)
            safeButton->setButtonText(restored);
    });
}

void QRCodeDialogContent::paint(juce::Graphics& g) { g.fillAll(DIALOG_BACKGROUND); }

void QRCodeDialogContent::resized()
{
    // buttonRow is the span of four buttons, 3 * 90 + 80 = 350, which leaves 35 pixels on either
    // side at the width of 420. Change it together with buttonWidth or buttonStep.
    constexpr int margin = 20, buttonWidth = 80, buttonHeight = 32, buttonStep = 90, buttonRow = 350;
    auto area = getLocalBounds().reduced(0, margin);
    titleLabel.setBounds(area.removeFromTop(30));
    area.removeFromTop(5);
    instructionsLabel.setBounds(area.removeFromTop(40));
    area.removeFromTop(10);
    // What stays below the code: labels, gaps and the buttons.
    constexpr int below = 10 + 22 + 3 + 18 + 3 + 16 + 5 + 20 + 10 + buttonHeight;
    // At 420 by 540 the margins and the top labels leave 540 - 40 - 85 = 415, and below adds up to
    // 139, so the side is 276, not 280. A label height or gap changed further down must be changed
    // in below too, or the buttons no longer fit.
    const int side = juce::jmax(0, juce::jmin(280, getWidth(), area.getHeight() - below));
    qrCode.setBounds((getWidth() - side) / 2, area.getY(), side, side);
    area.removeFromTop(side + 10);
    addressLabel.setBounds(area.removeFromTop(22));
    area.removeFromTop(3);
    secretLabel.setBounds(area.removeFromTop(18));
    area.removeFromTop(3);
    payloadLabel.setBounds(area.removeFromTop(16));
    area.removeFromTop(5);
    statusLabel.setBounds(area.removeFromTop(20));
    area.removeFromTop(10);
    const int left = (getWidth() - buttonRow) / 2;
    int x = left;
    for (juce::TextButton* b : { &newCodeButton, &copyButton, &saveButton, &closeButton })
    {
        b->setBounds(x, area.getY(), buttonWidth, buttonHeight);
        x += buttonStep;
    }
}

PairingWindow::PairingWindow(std::unique_ptr<QRCodeDialogContent> content, std::function<void()> onCloseRequested)
    : juce::DialogWindow(Texts::get("pairing_dialog", "title"), DIALOG_BACKGROUND, true, true),
      closeRequested(std::move(onCloseRequested))
{
    // The content gets a copy of the callback, so its Close button and the window's own end in the
    // same place.
    content->onCloseRequested = closeRequested;
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    // The window takes ownership, hence the release, and fits itself to the content's size, which
    // the content's constructor has already set.
    setContentOwned(content.release(), true);
}

void PairingWindow::closeButtonPressed()
{
    if (closeRequested)
        closeRequested();
}
} // namespace velmora
