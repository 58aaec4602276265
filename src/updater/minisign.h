#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

namespace menvo::updater {

// A signature or key that cannot be used; the text says why (never what the key is).
class SignatureError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A minisign public key: its 8-byte id and its Ed25519 key.
struct PublicKey
{
    std::array<unsigned char, 8> keyId {};
    std::array<unsigned char, 32> key {};
};

// Reads a public key given as the base64 of the whole minisign key file (the 152-character form
// of the configuration) or as the key line alone ("RWT…", 56 characters). Throws SignatureError.
PublicKey parsePublicKey(const QString &text);

// A minisign signature of the prehashed kind ("ED": Ed25519 over the BLAKE2b-512 digest of the
// file) with its trusted comment and the global signature over both.
struct Signature
{
    std::array<unsigned char, 8> keyId {};
    std::array<unsigned char, 64> signature {};
    QByteArray trustedComment; // after "trusted comment: "
    std::array<unsigned char, 64> globalSignature {};
};

// Reads a signature given as the text of a .minisig file or as the base64 of that text. Only the
// prehashed kind is accepted: the legacy one signs the whole file, which would have to be held in
// memory. Throws SignatureError.
Signature parseSignature(const QByteArray &text);

// The BLAKE2b-512 digest of a file, fed piece by piece.
class FileDigest
{
public:
    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest &) = delete;
    FileDigest &operator=(const FileDigest &) = delete;
    void add(const char *data, qsizetype size);
    // The digest; the object takes no more data after it.
    std::array<unsigned char, 64> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    bool finished_ = false;
};

// Checks the signature of a file whose digest is `digest` against `key`: the key ids, the file's
// signature, then the global signature over the signature and the trusted comment. Throws
// SignatureError; answers the trusted comment's "key:value" fields when everything holds.
QHash<QString, QString> verify(const PublicKey &key, const Signature &signature,
                               const std::array<unsigned char, 64> &digest);

} // namespace menvo::updater
