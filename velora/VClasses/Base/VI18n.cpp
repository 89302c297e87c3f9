// The process-wide UI language record under one spin lock, and its JSON export.
#include "velora/VClasses/Base/VI18n.h"

#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VSpinLock.h"

// kLocaleBufferSize is the room for the user's locale name.
static const int kLocaleBufferSize = 64;

// The state lives for the whole process; all of it is guarded by gLock.
static VSpinLock gLock;
static VI18nLang gSetting = kVI18nAuto;
static VI18nLang gEffective = kVI18nAuto; // 0 until the system language is first needed
static VI18nLang gSystem = kVI18nAuto;
static bool gSystemKnown = false;
static const VI18nEntry *gEntries = nullptr;
static int gCount = 0;

VI18nLang VI18nLangFromName(const char *name) {
    if (!name)
        return kVI18nAuto;
    if (name[0] == 'z' && name[1] == 'h' && name[2] == 0)
        return kVI18nChinese;
    if (name[0] == 'e' && name[1] == 'n' && name[2] == 0)
        return kVI18nEnglish;
    return kVI18nAuto;
}

// ReadSystemLang reads the locale without the lock held (it may touch the environment cache).
static VI18nLang ReadSystemLang() {
    char name[kLocaleBufferSize];
    VOsUserLocaleName(name, sizeof name);
    return name[0] == 'z' && name[1] == 'h' ? kVI18nChinese : kVI18nEnglish;
}

VI18nLang VI18nSystemLang() {
    {
        VSpinLocker hold(&gLock);
        if (gSystemKnown)
            return gSystem;
    }
    VI18nLang lang = ReadSystemLang();
    VSpinLocker hold(&gLock);
    if (!gSystemKnown) { // the first answer wins
        gSystem = lang;
        gSystemKnown = true;
    }
    return gSystem;
}

// EffectiveLocked returns the language in effect; the caller holds gLock and has made the system language
// known when the setting is automatic.
static VI18nLang EffectiveLocked() {
    if (gSetting == kVI18nAuto)
        gEffective = gSystem;
    return gEffective;
}

VI18nLang VI18nEffectiveLang() {
    VI18nSystemLang();
    VSpinLocker hold(&gLock);
    return EffectiveLocked();
}

void VI18nSetLang(VI18nLang lang) {
    if (lang == kVI18nAuto)
        VI18nSystemLang();
    VSpinLocker hold(&gLock);
    gSetting = lang;
    gEffective = lang == kVI18nAuto ? gSystem : lang;
}

void VI18nSetDictionary(const VI18nEntry *entries, int count) {
    VSpinLocker hold(&gLock);
    if (!entries || count <= 0) {
        gEntries = nullptr;
        gCount = 0;
        return;
    }
    gEntries = entries;
    gCount = count;
}

static const char *LangName(VI18nLang lang) {
    if (lang == kVI18nChinese)
        return "zh";
    if (lang == kVI18nEnglish)
        return "en";
    return "auto";
}

VStringA &VI18nExportJson(VStringA &out) {
    VI18nSystemLang();
    VI18nLang setting, effective;
    const VI18nEntry *entries;
    int count;
    {
        VSpinLocker hold(&gLock);
        setting = gSetting;
        effective = EffectiveLocked();
        entries = gEntries;
        count = gCount;
    }
    VJsonWriter json;
    VJsonWriter::BeginObject(&json);
    VJsonWriter::FieldString(&json, "lang", LangName(setting));
    VJsonWriter::FieldString(&json, "eff", LangName(effective));
    VJsonWriter::Key(&json, "dict");
    VJsonWriter::BeginObject(&json);
    for (int i = 0; effective == kVI18nEnglish && i < count; i++) {
        const VI18nEntry &e = entries[i];
        if (e.key && e.text && e.text[0])
            VJsonWriter::FieldString(&json, e.key, e.text);
    }
    VJsonWriter::EndObject(&json);
    VJsonWriter::EndObject(&json);
    out = json.text;
    return out;
}
