/*
 * Finds the client certificate, key and CA for TLS and reads each through checks on its owner,
 * mode, size and folder, refusing anything others could read or change. LoadableCopy holds given
 * bytes in a sealed memory file that can be opened by its /proc path. CheckServerCertificate
 * accepts a server certificate when its SHA-256 equals the target's pin or, without a pin, when
 * its alternative names cover the target's host.
 */
#include "TlsFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "HostLookup.h"
#include "PortCheck.h"
#include "PortMap.h"
#include "TextTable.h"

namespace zelnet_ports {

namespace {

// A private key in PEM is a few kilobytes; a larger file is no key.
constexpr size_t kMaxKeyBytes = 64 * 1024;
// A CA file may hold the certificates of many benches, each a few kilobytes.
constexpr size_t kMaxCertificateBytes = 1024 * 1024;

// Deleters that let unique_ptr release OpenSSL objects on every return.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

// Called by OpenSSL when the key is encrypted: no passphrase is given, and the call is noted.
int NoPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // Returning -1 makes reading the key fail instead of prompting; the flag tells an encrypted key
  // from one that cannot be read at all.
  return -1;
}

// "DNS:bench3, IP:192.0.2.13", or the subject's common name when there are no alternative names;
// the server chose them, so only what can be shown is kept.
QString NamesOf(X509* cert) {
  QStringList names;
  // This is null when the certificate has no alternative names, which the loop condition checks
  // before each step.
  std::unique_ptr<GENERAL_NAMES, NamesFree> alt(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_STRING* s = name->d.dNSName;
      // A DNS name is taken byte for byte as Latin-1 and made printable before it is shown.
      names << QStringLiteral("DNS:") + PrintableText(QString::fromLatin1(
                                            reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                            ASN1_STRING_length(s)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = name->d.iPAddress;
      const int length = ASN1_STRING_length(s);
      char text[INET6_ADDRSTRLEN] = {};
      // 4 bytes are an IPv4 address and 16 an IPv6 one; entries of any other length are left out.
      if ((length == 4 || length == 16) &&
          inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text))
        names << QStringLiteral("IP:") + QString::fromLatin1(text);
    }
  }
  if (!names.isEmpty()) return names.join(QStringLiteral(", "));
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
    return QStringLiteral("no alternative names, only the common name %1")
        .arg(PrintableText(QString::fromUtf8(cn)));
  return QStringLiteral("no names");
}

// What a file of the TLS folder is to us: the key, which nobody else may read, or a
// certificate, which nobody else may change.
enum class Held { Secret, Public };

QString ModeText(mode_t mode) {
  // Only the permission bits, in octal and padded to four digits: a regular file with mode 0100644
  // shows "0644".
  return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Who may own a certificate or its folder: "alice or root", or "root" for root.
QString YouOrRoot() {
  const uid_t me = geteuid();
  return me == 0 ? QStringLiteral("root") : UserName(me) + QStringLiteral(" or root");
}

// Reads `path` through one descriptor, checking that descriptor's file; false with the reason.
bool ReadChecked(const QString& path, Held held, QByteArray& bytes, QString& error) {
  const bool secret = held == Held::Secret;
  const QString what = secret ? QStringLiteral("the client key ") + path : path;
  const size_t limit = secret ? kMaxKeyBytes : kMaxCertificateBytes;
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal; neither is read, as it is no regular file.
  const int fd =
      open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = QStringLiteral("TLS: cannot read %1: %2")
                .arg(what, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  // fstat on the descriptor that was opened, so every check below applies to the file actually
  // read, even if the path is replaced meanwhile.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool fits = regular && static_cast<size_t>(st.st_size) <= limit;
  bytes.clear();
  if (fits) {
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    // A short read keeps only the bytes that arrived.
    bytes.truncate(got);
  }
  close(fd);
  // The checks run in this order, so an oversized file is reported only once its owner and mode
  // pass.
  if (!regular) {
    error = QStringLiteral("TLS: %1 is not a regular file").arg(what);
    return false;
  }
  const uid_t me = geteuid();
  // The key must be the effective user's own; unlike a certificate, a key owned by root is
  // refused.
  if (secret && st.st_uid != me) {
    error = QStringLiteral(
                "TLS: the client key %1 belongs to %2, not to %3: every operator uses a "
                "certificate and key of their own, in %4/tls/")
                .arg(path, UserName(st.st_uid), UserName(me), UserConfigFolder());
    return false;
  }
  if (!secret && st.st_uid != me && st.st_uid != 0) {
    error = QStringLiteral(
                "TLS: %1 belongs to %2, not to %3, so it cannot be trusted (whoever can change "
                "the CA can answer for any bench): keep a copy of your own")
                .arg(path, UserName(st.st_uid), YouOrRoot());
    return false;
  }
  // Any group or other bit refuses the key: 0640 is refused, 0600 passes.
  if (secret && (st.st_mode & (S_IRWXG | S_IRWXO))) {
    error = QStringLiteral(
                "TLS: the client key %1 is open to others than its owner (mode %2): chmod 600 %1")
                .arg(path, ModeText(st.st_mode));
    return false;
  }
  // Only write bits matter for a certificate: 0644 passes, 0664 is refused.
  if (!secret && (st.st_mode & (S_IWGRP | S_IWOTH))) {
    error = QStringLiteral(
                "TLS: others than its owner can write to %1 (mode %2), so it cannot be trusted: "
                "chmod go-w %1")
                .arg(path, ModeText(st.st_mode));
    return false;
  }
  if (!fits) {
    error = QStringLiteral("TLS: %1 is no %2 (larger than %3 bytes)")
                .arg(path, secret ? QStringLiteral("private key") : QStringLiteral("certificate"))
                .arg(limit);
    return false;
  }
  return true;
}

// The folder of the files: the user's or root's, and nobody else may add or replace a file in it.
bool CheckFolder(const QString& dir, QString& error) {
  struct stat st {};
  // stat follows a symbolic link, so the folder it points to is the one checked.
  if (stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = QStringLiteral("TLS: %1 is not a folder").arg(dir);
    return false;
  }
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    error = QStringLiteral(
                "TLS: the folder %1 belongs to %2, not to %3, so its files cannot be trusted")
                .arg(dir, UserName(st.st_uid), YouOrRoot());
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    error = QStringLiteral(
                "TLS: others than its owner can write to the folder %1 (mode %2), so its files "
                "cannot be trusted: chmod go-w %1")
                .arg(dir, ModeText(st.st_mode));
    return false;
  }
  return true;
}

// The key in `bytes` can be used: a PEM private key, not encrypted.
bool CheckKeyBytes(const QString& path, const QByteArray& bytes, QString& error) {
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
  bool asked = false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, &asked) : nullptr);
  // Drops the errors OpenSSL queued for a failed read so later OpenSSL calls do not find them.
  ERR_clear_error();
  // Checked before the key, since an encrypted key also leaves the key null.
  if (asked) {
    error = QStringLiteral(
                "TLS: the client key %1 is encrypted, and no passphrase can be asked for while "
                "a port opens: store it unencrypted, readable by you alone (openssl pkey -in %1 "
                "-out %1.new && chmod 600 %1.new && mv %1.new %1)")
                .arg(path);
    return false;
  }
  if (!key) {
    error = QStringLiteral("TLS: %1 holds no PEM private key").arg(path);
    return false;
  }
  return true;
}

}  // namespace

bool FindTlsFiles(TlsFiles& files, QString& error) {
  const QString userDir = UserConfigFolder() + QStringLiteral("/tls");
  const QString systemDir = QStringLiteral("/etc/zelnet/tls");
  // The user's folder wins as soon as it holds client.crt; all three files then come from that one
  // folder and are never mixed with the system folder's.
  const QString dir = QFileInfo::exists(userDir + "/client.crt") ? userDir : systemDir;
  // The last three members, the bytes, stay empty until ReadChecked fills them.
  files = TlsFiles{dir, dir + "/client.crt", dir + "/client.key", dir + "/ca.crt", {}, {}, {}};
  QStringList missing;
  for (const QString& f : {files.cert, files.key, files.ca}) {
    if (!QFileInfo(f).isReadable()) missing << QFileInfo(f).fileName();
  }
  if (missing.isEmpty()) {
    // The folder, CA, certificate, key and the key's content are checked in turn; the first
    // failure stops the rest and leaves its reason in error.
    return CheckFolder(dir, error) && ReadChecked(files.ca, Held::Public, files.caBytes, error) &&
           ReadChecked(files.cert, Held::Public, files.certBytes, error) &&
           ReadChecked(files.key, Held::Secret, files.keyBytes, error) &&
           CheckKeyBytes(files.key, files.keyBytes, error);
  }
  // The system folder was chosen only because the user's has no client.crt, so the message names
  // both folders.
  if (dir == systemDir) {
    error = QStringLiteral(
                "TLS: no client certificate: %1 has no readable %2, and %3 has no "
                "client.crt")
                .arg(systemDir, missing.join(QStringLiteral(", ")), userDir);
  } else {
    error =
        QStringLiteral("TLS: no readable %1 in %2").arg(missing.join(QStringLiteral(", ")), dir);
  }
  return false;
}

LoadableCopy::~LoadableCopy() {
  if (fd_ >= 0) close(fd_);
}

bool LoadableCopy::Make(const QByteArray& bytes, const QString& name, QString& error) {
  // MFD_ALLOW_SEALING is needed for the seals added below; the name only labels the memory file.
  fd_ = memfd_create(QFile::encodeName(name).constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  qsizetype put = 0;
  while (fd_ >= 0 && put < bytes.size()) {
    const ssize_t n = write(fd_, bytes.constData() + put, static_cast<size_t>(bytes.size() - put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += n;
  }
  // These seals fix the copy's size and contents and forbid further seals, so nothing can alter it
  // once it is made.
  if (fd_ < 0 || put != bytes.size() ||
      fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = QStringLiteral("TLS: cannot hold a copy of %1: %2")
                .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

QString LoadableCopy::Path() const {
  // The path opens the copy only within this process and only while this object keeps its
  // descriptor open.
  return QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

bool CheckServerCertificate(const QByteArray& pem, const Target& target, QString& problem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  std::unique_ptr<X509, X509Free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                           : nullptr);
  ERR_clear_error();
  if (!cert) {
    problem = QStringLiteral("the server's certificate cannot be read");
    return false;
  }
  // A pin replaces the name check: with a fingerprint, the host is not compared at all.
  if (!target.fingerprint.isEmpty()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) {
      problem = QStringLiteral("the server's certificate has no fingerprint");
      return false;
    }
    const QByteArray got(reinterpret_cast<const char*>(digest), static_cast<int>(length));
    if (got == target.fingerprint) return true;
    problem = QStringLiteral(
                  "the server's certificate is not the one pinned: its fingerprint is "
                  "sha256:%1, the target pins sha256:%2")
                  .arg(FingerprintText(got), FingerprintText(target.fingerprint));
    return false;
  }
  // A name may be written whole, with the root's dot at its end ("bench3.lab.example."); a
  // certificate names it without.
  QString name = target.host;
  // "bench3.lab.example." is checked as "bench3.lab.example"; an address keeps its text as
  // written.
  if (!IsIpAddress(name) && name.endsWith(QLatin1Char('.'))) name.chop(1);
  const QByteArray host = name.toLatin1();
  // Subject checks are off, so only alternative names count; no partial wildcards means "*" must
  // be a whole label, so "b*.lab.example" matches nothing.
  const bool matches = IsIpAddress(name) ? X509_check_ip_asc(cert.get(), host.constData(), 0) == 1
                                         : X509_check_host(cert.get(), host.constData(),
                                                           static_cast<size_t>(host.size()),
                                                           X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                                               X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                                           nullptr) == 1;
  if (matches) return true;
  // The names come from the server's certificate and go through NamesOf, which keeps only what can
  // be shown.
  problem = QStringLiteral("the server's certificate is for %1, not for %2")
                .arg(NamesOf(cert.get()), target.host);
  return false;
}

}  // namespace zelnet_ports
