// VVariant values and VVariantList.
#include "velora/VClasses/Base/VVariant.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Base/VVariantMap.h"

#include <new>

namespace {

// Builds tagged values whose payload is either a number or a pointer carrying one counted
// reference, and keeps lists of them. VVariant has no destructor and copying it adds no reference,
// so a reference travels with the plain bytes and ends when Destroy is called on one copy. The
// From functions take the reference, AsString shares the text with a new one, and PushString hands
// it to the list, whose last Release destroys the values.
VVariant Number(int32_t tag, int64_t value) {
    VVariant v;
    v.tag = tag;
    v.number = value;
    return v;
}

// TextPayload returns the text pointer a payload holds for a header from AcquireData (null for the shared
// empty instance, which AcquireData does not count).
void *TextPayload(VStringHeader *header) {
    void *text = header + 1;
    // A null payload makes Destroy skip the value, so the uncounted instance is not released.
    return text == VStringEmptyText() ? nullptr : text;
}

} // namespace

VVariant VVariant::FromUInt8(uint8_t value) {
    return Number(kVVariantUInt8, value);
}
VVariant VVariant::FromUInt16(uint16_t value) {
    return Number(kVVariantUInt16, value);
}
VVariant VVariant::FromInt32(int32_t value) {
    return Number(kVVariantInt32, value);
}
// Widening keeps the value: 0xFFFFFFFF is stored as 4294967295, while FromInt32(-1) sets all 64
// bits.
VVariant VVariant::FromUInt32(uint32_t value) {
    return Number(kVVariantUInt32, value);
}

VVariant VVariant::FromString(const VStringA &text) {
    VVariant v;
    v.tag = kVVariantString;
    v.pointer = TextPayload(text.AcquireData());
    return v;
}

VVariant VVariant::FromWideString(const VString &text) {
    VVariant v;
    v.tag = kVVariantWideString;
    VString copy(text); // one more reference, handed to the value
    // Detach empties the copy, so its destructor does not drop the reference just handed over.
    v.pointer = copy.IsNull() ? nullptr : copy.Detach();
    return v;
}

VVariant VVariant::FromBuffer(const VBuffer &bytes) {
    VVariant v;
    v.tag = kVVariantBuffer;
    v.pointer = bytes.IsNull() ? nullptr : bytes.AcquireData() + 1;
    return v;
}

VStringA VVariant::AsString() const {
    VStringA result;
    if (tag != kVVariantString || pointer == nullptr) {
        return result;
    }
    VStringA view;
    // Attach adopts the pointer without counting, so the Detach below must run before view is
    // destroyed, or the value would lose its reference.
    view.Attach(static_cast<char *>(pointer));
    result = view;       // shares: one more reference
    (void)view.Detach(); // the value keeps its own
    return result;
}

void VVariant::Destroy(VVariant &value) {
    // A nonzero number passes this test too, because the payload is a union; the default case
    // leaves it alone.
    if (value.pointer != nullptr) {
        switch (value.tag) {
        case kVVariantWideString: {
            VString text;
            // The local adopts the reference and its destructor drops it on leaving the case.
            text.Attach(value.pointer);
            break;
        }
        case kVVariantString: {
            VStringA text;
            text.Attach(static_cast<char *>(value.pointer));
            break;
        }
        case kVVariantBuffer: {
            VBuffer bytes;
            bytes.Attach(value.pointer);
            break;
        }
        case kVVariantList:
            static_cast<VVariantList *>(value.pointer)->Release();
            break;
        case kVVariantMap:
            static_cast<VVariantMap *>(value.pointer)->Release();
            break;
        default:
            break;
        }
    }
    value = VVariant();
}

VVariantList *VVariantList::Create(int32_t n) {
    if (n < 0 || n > kVVariantListMaxCount) {
        return nullptr;
    }
    void *memory = VMalloc(sizeof(VVariantList));
    if (memory == nullptr) {
        return nullptr;
    }
    auto *list = new (memory) VVariantList();
    list->refs = 1;
    if (!list->values.Init(sizeof(VVariant), static_cast<uint32_t>(n == 0 ? 1 : n))) {
        list->~VVariantList();
        VFree(memory);
        return nullptr;
    }
    return list;
}

bool VVariantList::PushString(VStringA text) {
    if (values.Count() >= kVVariantListMaxCount) {
        return false;
    }
    VVariant value = VVariant::FromString(text);
    // On success the reference belongs to the list's copy, so the local is simply abandoned; on
    // failure it must be given back.
    if (!values.Append(&value)) {
        VVariant::Destroy(value);
        return false;
    }
    return true;
}

VStringA VVariantList::StringAt(int32_t index) const {
    const auto *value = static_cast<const VVariant *>(values.At(index));
    return value != nullptr ? value->AsString() : VStringA();
}

void VVariantList::Release() {
    if (--refs > 0) {
        return;
    }
    // The array holds plain bytes, so references must be dropped here, before its storage goes.
    for (int32_t i = 0; i < values.Count(); ++i) {
        VVariant::Destroy(*static_cast<VVariant *>(values.At(i)));
    }
    this->~VVariantList();
    VFree(this);
}
