// Localisable GUI texts. Every live GUI_TEXT is listed in one registry so that a
// language switch can look every key up again without rebuilding any dialog; objects
// that build texts of their own listen for language changes instead.
#pragma once

namespace gravik {

// Returns the text of a string-table key, or null.
using GUI_TEXT_LOOKUP = const wchar_t* (*)(const char* key);
using LANGUAGE_LISTENER_CALLBACK = void (*)(void* context);

class GUI_TEXT {
public:
    // A literal text (null or empty gives no text).
    explicit GUI_TEXT(const wchar_t* text = nullptr);
    // A string-table key; the key must outlive the record (keys are static texts).
    explicit GUI_TEXT(const char* key);
    // A copy is registered on its own and follows language switches like the original.
    GUI_TEXT(const GUI_TEXT& other);
    ~GUI_TEXT();
    // Takes the other's key and text; the registration stays as it was.
    GUI_TEXT& operator=(const GUI_TEXT& other);

    // Looks the key up again (no key, no lookup or no text found gives no text).
    void Resolve();
    // Resolves every registered record that has a key, in registration order.
    static void ResolveAll();
    static void SetTextLookup(GUI_TEXT_LOOKUP lookup);
    static GUI_TEXT_LOOKUP GetTextLookup();
    // Number of registered records.
    static int GetRegisteredCount();

    const char* GetKey() const { return m_Key; }
    // Null when there is no text.
    const wchar_t* GetText() const { return m_Text; }

private:
    void SetText(const wchar_t* text);
    void Register();

    const char* m_Key = nullptr;
    wchar_t* m_Text = nullptr;
};

struct LANGUAGE_LISTENER {
    LANGUAGE_LISTENER_CALLBACK callback = nullptr;
    void* context = nullptr;
};

void AddLanguageListener(LANGUAGE_LISTENER_CALLBACK callback, void* context);
// Moves the last pair into the place of the one removed.
void RemoveLanguageListener(LANGUAGE_LISTENER_CALLBACK callback, void* context);
// The last pair; both null when there is none.
LANGUAGE_LISTENER LastLanguageListener();
// Calls every listener with its context, in list order.
void NotifyLanguageListeners();

}  // namespace gravik
