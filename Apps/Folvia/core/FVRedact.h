// Redaction and restoration: personal data and secrets in a text are replaced by numbered tokens such as
// [EMAIL_1], and a mapping from each token to the value it replaced is returned so that the text can be put
// back later. Seven kinds are recognised by fixed byte rules (JSON web tokens, secrets, e-mail addresses,
// IPv4 addresses, resident ID numbers, bank card numbers, mobile phone numbers). Pure functions on UTF-8
// bytes.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// FVRedactOptions switches each kind on (1) or off (0); a kind that is off is never detected.
struct FVRedactOptions {
    uint8_t phone = 1;
    uint8_t idCard = 1;
    uint8_t email = 1;
    uint8_t ip = 1;
    uint8_t jwt = 1;
    uint8_t secret = 1;
    uint8_t bankCard = 1;
};

// kFVRedactMaxMappings is how many token mappings an answer keeps; later values still get tokens.
constexpr int32_t kFVRedactMaxMappings = 512;

// FVMatchJwtAt returns the length of the JSON web token at |position| of |bytes| (|end| bytes long), 0 for
// none.
int32_t FVMatchJwtAt(const char *bytes, int32_t end, int32_t position);

// FVMatchPrefixedSecretAt returns the length of an access token with a well-known service prefix at
// |position| (the whole match is the value), 0 for none.
int32_t FVMatchPrefixedSecretAt(const char *bytes, int32_t end, int32_t position);

// FVMatchSecretAt returns the length of a "bearer" token or a "key = value" secret at |position|, 0 for
// none; |valueOffset| (may be null) receives where the secret value starts inside the match.
int32_t FVMatchSecretAt(const char *bytes, int32_t end, int32_t position, int32_t *valueOffset);

// FVMatchEmailAt returns the length of the e-mail address at |position|, 0 for none.
int32_t FVMatchEmailAt(const char *bytes, int32_t end, int32_t position);

// FVMatchIpv4At returns the length of the IPv4 address at |position|, 0 for none.
int32_t FVMatchIpv4At(const char *bytes, int32_t end, int32_t position);

// FVMatchIdCardAt returns 18 for a resident ID number at |position|, 0 for none.
int32_t FVMatchIdCardAt(const char *bytes, int32_t end, int32_t position);

// FVMatchBankCardAt returns the length of a Luhn-valid bank card number at |position|, 0 for none.
int32_t FVMatchBankCardAt(const char *bytes, int32_t end, int32_t position);

// FVMatchPhoneAt returns 11 for a mobile phone number at |position|, 0 for none.
int32_t FVMatchPhoneAt(const char *bytes, int32_t end, int32_t position);

// FVRedactText returns the answer JSON {"ok":true,"redacted","total","counts":{...},"mappings":[...]} for
// |text| under |options| (null: every kind on).
VStringA FVRedactText(const VStringA &text, const FVRedactOptions *options);

// FVRestoreRedacted returns |text| with every token of the mappings array (JSON text) replaced by its value,
// element by element; the text unchanged when the mappings are missing, unparsable or not an array.
VStringA FVRestoreRedacted(const VStringA &text, const char *mappingsJson);
