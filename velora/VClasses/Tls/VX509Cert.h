// X.509 v3 certificates (RFC 5280) read straight from their DER bytes. There is no certificate tree: every
// accessor walks the encoding from its first byte with the element reader of VDer.h and answers a span (a
// pointer into the caller's bytes and a length) or a fixed-size copy. The one parsed form that outlives a call
// is VX509Cert, a flat record of the public key and the hash of the subject name: what trust stores keep and
// what signature checks take as the issuer. Nothing here allocates or keeps state; any thread may call.
#pragma once

#include <cstdint>

// VX509KeyType: the kind of public key a VX509Cert holds.
enum VX509KeyType : int32_t {
    kX509KeyEd25519 = 0,
    kX509KeyP256 = 1,
    kX509KeyRsa = 2,
    kX509KeyP384 = 3,
    kX509KeyP521 = 4,
};

// kX509RsaModulusCapacity bounds a stored RSA modulus: 4800 bits, room for every key in use (4096 bits and a
// little more) while keeping the record small enough to copy bytewise.
inline constexpr int kX509RsaModulusCapacity = 600;
// kX509RsaExponentCapacity: public exponents longer than 64 bits are refused by verification anyway.
inline constexpr int kX509RsaExponentCapacity = 8;

// kX509MinRsaBits: RSA keys shorter than this are refused anywhere in a chain, trust anchors included.
inline constexpr int kX509MinRsaBits = 2048;

// VX509Cert is a parsed certificate as stores keep it: the public key (only the field named by |keyType| is
// meaningful), the SHA-256 of the subject Name element, and what a trust anchor is checked for when it ends a
// chain: its validity period, whether it may act as a CA and whether it carries name constraints (whose bytes
// the store holding the record keeps). It holds no pointers and is copied bytewise.
struct VX509Cert {
    int32_t keyType;
    uint8_t ed25519Key[32];
    uint8_t p256Key[64]; // X || Y, no 0x04 prefix
    uint8_t rsaModulus[kX509RsaModulusCapacity];
    int32_t rsaModulusLength;
    uint8_t rsaExponent[kX509RsaExponentCapacity];
    int32_t rsaExponentLength;
    uint8_t p384Key[96];
    uint8_t p521Key[132];
    uint8_t hasSubjectHash;
    uint8_t subjectHash[32]; // SHA-256 over the whole subject Name element
    uint8_t hasValidity;     // notBefore and notAfter were read
    char notBefore[14];      // 14 digits, as VX509GetValidityPeriod writes them
    char notAfter[14];
    uint8_t caUsable;           // passes VX509CheckAnchorExtensions
    uint8_t hasNameConstraints; // a nameConstraints extension is present
    // Where the store holding this record keeps the nameConstraints value (offset into its constraint bytes
    // and length); both 0 in a record that no store placed.
    int32_t nameConstraintsOffset;
    int32_t nameConstraintsLength;

    // VX509Cert::Parse zero-fills |out|, stores the subject hash (flag set only for a non-empty Name), the
    // anchor facts above and the first public key that reads, trying Ed25519, P-256, P-384, P-521 and RSA in
    // that order. Returns false when no key reads; the subject hash may then already be written.
    static bool Parse(const uint8_t *der, int length, VX509Cert *out);
};

// VX509RsaKeyBits answers the bit length of |cert|'s RSA modulus, or 0 for a key of another kind.
int VX509RsaKeyBits(const VX509Cert *cert);

// VX509KeyStrongEnough returns false for an RSA key shorter than kX509MinRsaBits and true for every other
// key.
bool VX509KeyStrongEnough(const VX509Cert *cert);

// VX509CertKeyStrongEnough is VX509KeyStrongEnough for a certificate's DER: false only when its key reads as
// RSA and is shorter than kX509MinRsaBits (a key that does not read is left to the checks that need it).
bool VX509CertKeyStrongEnough(const uint8_t *cert, int length);

// VX509IssuedBy returns true when |child|'s issuer Name equals |parent|'s subject Name byte for byte and
// neither is empty: an empty Name matches nothing. VX509IsSelfIssued is VX509IssuedBy(cert, cert).
bool VX509IssuedBy(const uint8_t *child, int childLength, const uint8_t *parent, int parentLength);
bool VX509IsSelfIssued(const uint8_t *cert, int length);

// Certificate structure. Every function takes the certificate's DER bytes and length, answers false on a null
// pointer, a non-positive length or any encoding outside its rules, and writes its outputs only on success.

// VX509SplitCert answers the whole tbsCertificate element. The certificate must be one SEQUENCE covering the
// input exactly whose first element is a SEQUENCE.
bool VX509SplitCert(const uint8_t *cert, int length, const uint8_t **outTbs, int *outTbsLength);

// VX509GetTbsElement answers the whole |index|-th element of tbsCertificate, counted after the optional
// version [0]: 0 serialNumber, 1 signature, 2 issuer, 3 validity, 4 subject, 5 subjectPublicKeyInfo, 6 to 8
// whatever of issuerUniqueID, subjectUniqueID and extensions is present.
bool VX509GetTbsElement(const uint8_t *cert, int length, int index, const uint8_t **outSpan, int *outSpanLength,
                        uint8_t *outTag);

// VX509GetIssuerName and VX509GetSubjectName answer the whole Name element (a SEQUENCE), the form in which
// names are compared.
bool VX509GetIssuerName(const uint8_t *cert, int length, const uint8_t **outName, int *outNameLength);
bool VX509GetSubjectName(const uint8_t *cert, int length, const uint8_t **outName, int *outNameLength);

// VX509GetSerialNumber answers the contents of the serialNumber INTEGER (at least one byte).
bool VX509GetSerialNumber(const uint8_t *cert, int length, const uint8_t **outSerial, int *outSerialLength);

// VX509FindSpki answers the whole subjectPublicKeyInfo element (a SEQUENCE).
bool VX509FindSpki(const uint8_t *cert, int length, const uint8_t **outSpki, int *outSpkiLength);

// VX509GetPublicKeyBits answers the subjectPublicKey bytes after the BIT STRING's unused-bits byte, which
// must be 0; the BIT STRING must follow the algorithm SEQUENCE and end subjectPublicKeyInfo exactly.
bool VX509GetPublicKeyBits(const uint8_t *cert, int length, const uint8_t **outBits, int *outBitsLength);

// VX509GetSignature answers the signature algorithm's OID contents and the signature bytes. The algorithm
// identifier inside tbsCertificate and the one after it must be byte-for-byte identical, and the signature
// BIT STRING must end the certificate exactly with an unused-bits byte of 0.
bool VX509GetSignature(const uint8_t *cert, int length, const uint8_t **outOid, int *outOidLength,
                       const uint8_t **outSignature, int *outSignatureLength);

// Public keys. Each demands the exact algorithm identifier of its kind (nothing else in the SEQUENCE) and a
// BIT STRING of exactly the key's size: named curves with uncompressed points only, RSA with NULL parameters.
bool VX509GetEd25519Key(const uint8_t *cert, int length, uint8_t *out32);
bool VX509GetP256Key(const uint8_t *cert, int length, uint8_t *out64);
bool VX509GetP384Key(const uint8_t *cert, int length, uint8_t *out96);
bool VX509GetP521Key(const uint8_t *cert, int length, uint8_t *out132);
// VX509GetRsaKey reads RSAPublicKey { modulus, exponent } through VDerReadInteger; either value longer than
// its capacity refuses the key.
bool VX509GetRsaKey(const uint8_t *cert, int length, uint8_t *modulus, int modulusCapacity, int *outModulusLength,
                    uint8_t *exponent, int exponentCapacity, int *outExponentLength);

// VX509Sha384Digest and VX509Sha512Digest write the 48- or 64-byte digest of |length| bytes as big-endian bytes.
void VX509Sha384Digest(const uint8_t *data, int length, uint8_t *out48);
void VX509Sha512Digest(const uint8_t *data, int length, uint8_t *out64);
