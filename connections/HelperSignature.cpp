/*
 * Checks that a helper program is signed by the expected maker before it is used. verifyFile reads
 * the program and its signature file through readFile, then verify parses the detached CMS
 * signature, checks it against the trust anchor, requires every signer's common name to equal
 * signerCommonName, and requires the program's embedded information list to name the expected
 * identifier. Each OpenSSL object lives in a unique_ptr with its matching free function, so every
 * early return releases whatever was made. Each failure returns false and, when why is given,
 * stores a reason.
 */
#include "connections/HelperSignature.h"

#include "platform/EmbeddedPropertyList.h"
#include "platform/FileDescriptor.h"
#include "platform/ProductSettings.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Binds a C free function into a deleter type, so each unique_ptr alias below calls the right
// OpenSSL release when it goes out of scope.
template<class T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *object) const { Free(object); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;

// CMS_get0_signers hands back a stack whose certificates stay owned by the CMS structure, so only
// the stack itself is freed here, not its elements.
void freeCertificates(STACK_OF(X509) * certificates)
{
    sk_X509_free(certificates);
}
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;

// Records the reason when the caller asked for one and yields false, so a failing check can return
// refuse(...) in one line.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// Takes the oldest queued OpenSSL error as text and then empties the queue, so a later failure
// does not report this one's leftovers.
QString openSslError()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return QString::fromUtf8(text);
}

// The BIO reads the array's bytes in place, so the array must outlive it; each caller here keeps
// the array alive for the whole scope of the BIO.
Bio memoryBio(const QByteArray &bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The DER form of a CMS structure.
Cms readCms(const QByteArray &signature)
{
    Bio der = memoryBio(signature);
    return Cms(d2i_CMS_bio(der.get(), nullptr));
}

// Reads the subject's common name into a fixed 256-byte buffer; a certificate without one gives
// length -1 and a null text.
QString commonNameOf(X509 *certificate)
{
    char name[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                                 name, sizeof name);
    return length < 0 ? QString() : QString::fromUtf8(name, length);
}

} // namespace

QString HelperSignature::trustAnchorPath()
{
    return ProductSettings::text(QStringLiteral("Install/TrustAnchor"),
                                 QStringLiteral("/etc/tessaly/helper-signing-ca.pem"));
}

QString HelperSignature::signerCommonName()
{
    return ProductSettings::text(QStringLiteral("Install/SignerCommonName"),
                                 QStringLiteral("Tessaly Helper Signing"));
}

bool HelperSignature::verify(const QByteArray &program, const QByteArray &signature,
                             const QString &identifier, QString *why)
{
    // Empty input is refused before any parsing; readFile returns an empty array for an empty
    // file, and that case ends here.
    if (program.isEmpty() || signature.isEmpty())
        return refuse(why, QStringLiteral("no program or no signature"));
    Cms cms = readCms(signature);
    if (!cms)
        return refuse(why, QStringLiteral("the signature is no CMS structure"));

    // A fresh store per call holds only what the anchor file contains, so the signer must chain to
    // a certificate in that PEM file.
    Store store(X509_STORE_new());
    if (!store
        || X509_STORE_load_file(store.get(), trustAnchorPath().toLocal8Bit().constData()) != 1)
        return refuse(why,
                      QStringLiteral("cannot load the trust anchor %1: %2")
                          .arg(trustAnchorPath(), openSslError()));
    // A code-signing certificate need not allow mail signing, which CMS checks by default.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    Bio content = memoryBio(program);
    // No extra certificates and no output BIO, so the chain must come from the signature plus the
    // store. CMS_BINARY keeps the program's bytes from any text canonicalisation, and CMS_DETACHED
    // says the signed content is the program passed in, not embedded in the signature.
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                   CMS_BINARY | CMS_DETACHED)
        != 1)
        return refuse(why, QStringLiteral("the signature does not verify: %1").arg(openSslError()));

    // Asked only after CMS_verify succeeded, which is when the signer certificates have been
    // attached to the structure.
    Certificates signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) < 1)
        return refuse(why, QStringLiteral("the signature names no signer"));
    // Every signer must carry the expected name: with two signers, a second one named otherwise
    // refuses the whole signature even when the first matches.
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        const QString name = commonNameOf(sk_X509_value(signers.get(), i));
        if (name != signerCommonName())
            return refuse(why, QStringLiteral("signed by \"%1\", not the maker").arg(name));
    }

    // The identifier check comes last, so the list parser only ever sees bytes whose signature has
    // already verified.
    QString listError;
    const auto info = EmbeddedPropertyList::fromBytes(
        program, EmbeddedPropertyList::Kind::Information, &listError);
    if (!info)
        return refuse(why, listError);
    // The list's CFBundleIdentifier must equal the identifier exactly; a missing key gives an
    // empty text, which cannot match a non-empty identifier.
    if (info->value(QStringLiteral("CFBundleIdentifier")).toString() != identifier)
        return refuse(why, QStringLiteral("the program is not %1").arg(identifier));
    return true;
}

std::optional<QByteArray> HelperSignature::readFile(const QString &path, qint64 cap, QString *why)
{
    // O_NOFOLLOW makes open fail when the last path component is a link, O_NONBLOCK keeps opening
    // a FIFO or device from blocking, and O_NOCTTY stops a terminal from becoming the controlling
    // one.
    FileDescriptor fd(::open(path.toLocal8Bit().constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info
    {
    };
    // Type and size come from fstat on the open descriptor, so they describe the very file that is
    // read; the cap is checked before the buffer is sized.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > cap) {
        refuse(why, QStringLiteral("%1 is not a readable regular file").arg(path));
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    // Reads until exactly the size fstat reported is filled; an interrupted read is retried, while
    // an error or an early end of file (the file shrank) refuses it.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            refuse(why, QStringLiteral("%1 could not be read whole").arg(path));
            return std::nullopt;
        }
        done += got;
    }
    return bytes;
}
bool HelperSignature::verifyFile(const QString &programPath, const QString &signaturePath,
                                 const QString &identifier, QString *why)
{
    // The program is read first; a failure there returns before the signature file is opened, and
    // why keeps the program's reason.
    const auto program = readFile(programPath, maxProgramSize, why);
    if (!program)
        return false;
    const auto signature = readFile(signaturePath, maxSignatureSize, why);
    if (!signature)
        return false;
    return verify(*program, *signature, identifier, why);
}
