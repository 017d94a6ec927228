/*
 * Stores each GUI text as its own heap copy and keeps a registry of the live objects, so that
 * ResolveAll can fetch every keyed text again through the installed lookup. A keyed text built
 * before a lookup is set stays empty until it is resolved again. The listeners are a separate
 * list, called only by NotifyLanguageListeners.
 */
#include "gui/gui_text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace gravik {

namespace {

// Addresses of the live records in registration order.
struct TEXT_REGISTRY {
    GUI_TEXT** items = nullptr;
    int count = 0;
    int capacity = 0;

    // The records belong to their owners; only the storage goes at process exit.
    ~TEXT_REGISTRY() {
        // The fields are reset as well, so a static GUI_TEXT destroyed after the registry finds an
        // empty list in Remove.
        std::free(items);
        items = nullptr;
        count = 0;
        capacity = 0;
    }

    bool Reserve(long long wanted) {
        if (wanted < 0 || wanted > 0x1FFFFFFF) return false;  // invalid argument
        if (wanted <= capacity) return true;
        // Capacity starts at 16 and doubles, so adding the 17th record grows it to 32.
        long long grown = capacity == 0 ? 16 : static_cast<long long>(capacity) * 2;
        if (grown < wanted) grown = wanted;
        if (grown > 0x1FFFFFFF) grown = 0x1FFFFFFF;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid and still in use.
        void* moved = std::realloc(items, static_cast<size_t>(grown) * sizeof(GUI_TEXT*));
        if (!moved) return false;  // out of memory
        items = static_cast<GUI_TEXT**>(moved);
        capacity = static_cast<int>(grown);
        return true;
    }

    void Add(GUI_TEXT* text) {
        if (!Reserve(static_cast<long long>(count) + 1)) return;  // stays unregistered
        items[count++] = text;
    }

    void Remove(GUI_TEXT* text) {
        for (int i = 0; i < count; ++i) {
            if (items[i] != text) continue;
            // Closing the gap keeps the registration order: removing index 1 of 4 moves two
            // pointers down. A text that was never registered is simply not found.
            std::memmove(items + i, items + i + 1, static_cast<size_t>(count - i - 1) * sizeof(GUI_TEXT*));
            --count;
            return;
        }
    }
};

// Initialised before any code runs, so static GUI_TEXT objects in other source files can register
// during start-up.
constinit TEXT_REGISTRY g_Registry;
GUI_TEXT_LOOKUP g_Lookup = nullptr;
std::vector<LANGUAGE_LISTENER> g_Listeners;

wchar_t* CopyText(const wchar_t* text) {
    // Null and empty both become null, so GetText never returns an empty string.
    if (!text || !*text) return nullptr;
    size_t length = std::wcslen(text);
    auto* copy = new wchar_t[length + 1];
    std::wmemcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

// The key stays null, so ResolveAll passes literal texts by.
GUI_TEXT::GUI_TEXT(const wchar_t* text) : m_Text(CopyText(text)) { Register(); }

GUI_TEXT::GUI_TEXT(const char* key) : m_Key(key) {
    Resolve();
    Register();
}

GUI_TEXT::GUI_TEXT(const GUI_TEXT& other) : m_Key(other.m_Key), m_Text(CopyText(other.m_Text)) { Register(); }

GUI_TEXT::~GUI_TEXT() {
    g_Registry.Remove(this);
    delete[] m_Text;
}

GUI_TEXT& GUI_TEXT::operator=(const GUI_TEXT& other) {
    if (this == &other) return *this;
    m_Key = other.m_Key;
    SetText(other.m_Text);
    return *this;
}

void GUI_TEXT::SetText(const wchar_t* text) {
    // Copied before the old buffer is freed, so the argument may point into that buffer.
    wchar_t* copy = CopyText(text);
    delete[] m_Text;
    m_Text = copy;
}

void GUI_TEXT::Register() { g_Registry.Add(this); }

void GUI_TEXT::Resolve() {
    // A failed lookup clears the previous text instead of keeping it.
    SetText(m_Key && g_Lookup ? g_Lookup(m_Key) : nullptr);
}

void GUI_TEXT::ResolveAll() {
    for (int i = 0; i < g_Registry.count; ++i)
        if (g_Registry.items[i]->m_Key) g_Registry.items[i]->Resolve();
}

void GUI_TEXT::SetTextLookup(GUI_TEXT_LOOKUP lookup) { g_Lookup = lookup; }
GUI_TEXT_LOOKUP GUI_TEXT::GetTextLookup() { return g_Lookup; }
int GUI_TEXT::GetRegisteredCount() { return g_Registry.count; }

void AddLanguageListener(LANGUAGE_LISTENER_CALLBACK callback, void* context) {
    g_Listeners.push_back({callback, context});
}

void RemoveLanguageListener(LANGUAGE_LISTENER_CALLBACK callback, void* context) {
    for (LANGUAGE_LISTENER& listener : g_Listeners) {
        if (listener.callback != callback || listener.context != context) continue;
        // Only the first matching pair goes. The return must follow, since pop_back ends the
        // validity of the loop's range.
        listener = g_Listeners.back();
        g_Listeners.pop_back();
        return;
    }
}

LANGUAGE_LISTENER LastLanguageListener() {
    return g_Listeners.empty() ? LANGUAGE_LISTENER{} : g_Listeners.back();
}

void NotifyLanguageListeners() {
    // By index over the live list: a listener removed during the walk is never called.
    for (size_t i = 0; i < g_Listeners.size(); ++i) {
        // A copy, because the callback may add or remove listeners and so move the vector's
        // storage.
        LANGUAGE_LISTENER listener = g_Listeners[i];
        if (listener.callback) listener.callback(listener.context);
    }
}

}  // namespace gravik
