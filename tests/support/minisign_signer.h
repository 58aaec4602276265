#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <sodium.h>

namespace menvo::test {

// What MinisignSigner::sign breaks on purpose.
struct MinisignFaults
{
    bool legacy = false; // "Ed" over the whole file instead of the prehashed digest
    bool badGlobal = false; // the trusted comment changed after signing
};

// Signs the way minisign does (prehashed "ED": Ed25519 over the BLAKE2b-512 digest, then the global
// signature over the signature and the trusted comment), with a key made on the spot, and can
// break any part of it: for the malformed and foreign cases the real minisign will not make.
class MinisignSigner
{
public:
    MinisignSigner()
    {
        if (sodium_init() < 0)
            qFatal("libsodium did not start");
        crypto_sign_keypair(publicKey_.data(), secretKey_.data());
        randombytes_buf(keyId_.data(), keyId_.size());
    }

    // The configuration's form: the base64 of the whole public key file.
    QString publicKeyText() const
    {
        QByteArray raw("Ed");
        raw += bytes(keyId_);
        raw += bytes(publicKey_);
        const QByteArray file = "untrusted comment: minisign public key\n" + raw.toBase64() + '\n';
        return QString::fromLatin1(file.toBase64());
    }

    // The .minisig file's text for `content`.
    QByteArray sign(const QByteArray &content, const QByteArray &trustedComment,
                    MinisignFaults faults = {}) const
    {
        std::array<unsigned char, 64> digest {};
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char *>(content.constData()),
                           static_cast<unsigned long long>(content.size()), nullptr, 0);
        std::array<unsigned char, 64> signature {};
        if (faults.legacy)
            crypto_sign_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char *>(content.constData()),
                                 static_cast<unsigned long long>(content.size()), secretKey_.data());
        else
            crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secretKey_.data());
        QByteArray line(faults.legacy ? "Ed" : "ED");
        line += bytes(keyId_);
        line += bytes(signature);
        const QByteArray global = bytes(signature) + trustedComment;
        std::array<unsigned char, 64> globalSignature {};
        crypto_sign_detached(globalSignature.data(), nullptr,
                             reinterpret_cast<const unsigned char *>(global.constData()),
                             static_cast<unsigned long long>(global.size()), secretKey_.data());
        const QByteArray shownComment = faults.badGlobal ? trustedComment + "-changed" : trustedComment;
        return "untrusted comment: signature from a test key\n" + line.toBase64()
            + "\ntrusted comment: " + shownComment + '\n' + bytes(globalSignature).toBase64() + '\n';
    }

private:
    template<std::size_t N> static QByteArray bytes(const std::array<unsigned char, N> &data)
    {
        return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(N));
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey_ {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey_ {};
    std::array<unsigned char, 8> keyId_ {};
};

} // namespace menvo::test
