// The user-interface language (Chinese or English, or automatic from the system's locale) and the English
// dictionary the page uses to translate its Chinese interface texts, kept process-wide. The store sets the
// language from its settings and installs its dictionary; the bridge hands the page the JSON made here.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// VI18nLang values: 0 automatic, 1 Chinese ("zh"), 2 English ("en").
enum : int {
    kVI18nAuto = 0,
    kVI18nChinese = 1,
    kVI18nEnglish = 2,
};
typedef int VI18nLang;

// VI18nEntry is one dictionary pair: the Chinese source text (also the key) and its English translation.
struct VI18nEntry {
    const char *key;
    const char *text;
};

// VI18nLangFromName returns 1 for exactly "zh", 2 for exactly "en", and 0 for anything else (null included).
VI18nLang VI18nLangFromName(const char *name);

// VI18nSystemLang returns 1 when the user's locale name begins with "zh", else 2; the locale is read once per
// process and later calls return the first answer.
VI18nLang VI18nSystemLang();

// VI18nEffectiveLang returns the language in effect: the setting, or the system language while the setting is
// automatic. Safe from any thread.
VI18nLang VI18nEffectiveLang();

// VI18nSetLang stores the setting |lang| and makes the language in effect |lang|, or the system language when
// |lang| is 0. A value outside 0-2 is stored and takes effect unchanged (it then exports as "auto").
void VI18nSetLang(VI18nLang lang);

// VI18nSetDictionary installs the caller's array of |count| pairs (none when |entries| is null or |count| is
// 0 or less). The array is not copied: it must stay valid while installed, and must not be freed while
// another thread may export.
void VI18nSetDictionary(const VI18nEntry *entries, int count);

// VI18nExportJson replaces |out| with {"lang":"auto|zh|en","eff":"zh|en","dict":{...}} and returns it. The
// dictionary lists, in array order, every pair with a key and a non-empty text, but only while English is in
// effect; under Chinese it is {}. A language outside 1-2 exports as "auto".
VStringA &VI18nExportJson(VStringA &out);
