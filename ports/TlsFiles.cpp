#include "TlsFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "HostLookup.h"
#include "PortMap.h"

namespace zelnet_ports {

namespace {

// A private key in PEM is a few kilobytes; a larger file is no key.
constexpr size_t kMaxKeyBytes = 64 * 1024;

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

QString UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return QStringLiteral("uid %1").arg(uid);
  return QString::fromLocal8Bit(found->pw_name);
}

// Called by OpenSSL when the key is encrypted: no passphrase is given, and the call is noted.
int NoPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

// "DNS:bench3, IP:192.0.2.13", or the subject's common name when there are no alternative names.
QString NamesOf(X509* cert) {
  QStringList names;
  std::unique_ptr<GENERAL_NAMES, NamesFree> alt(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_STRING* s = name->d.dNSName;
      names << QStringLiteral("DNS:") +
                   QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                       ASN1_STRING_length(s));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = name->d.iPAddress;
      const int length = ASN1_STRING_length(s);
      char text[INET6_ADDRSTRLEN] = {};
      if ((length == 4 || length == 16) &&
          inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text))
        names << QStringLiteral("IP:") + QString::fromLatin1(text);
    }
  }
  if (!names.isEmpty()) return names.join(QStringLiteral(", "));
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
    return QStringLiteral("no alternative names, only the common name %1")
        .arg(QString::fromUtf8(cn));
  return QStringLiteral("no names");
}

}  // namespace

bool CheckClientKey(const QString& path, QString& error) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = QStringLiteral("TLS: cannot read the client key %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  const bool statted = fstat(fd, &st) == 0;
  std::vector<char> bytes;
  if (statted && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxKeyBytes) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  if (!statted || !S_ISREG(st.st_mode)) {
    error = QStringLiteral("TLS: the client key %1 is not a regular file").arg(path);
    return false;
  }
  if (st.st_uid != geteuid()) {
    error = QStringLiteral(
                "TLS: the client key %1 belongs to %2, not to %3: every operator uses a "
                "certificate and key of their own, in %4/tls/")
                .arg(path, UserName(st.st_uid), UserName(geteuid()), UserConfigFolder());
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = QStringLiteral(
                "TLS: the client key %1 is open to others than its owner (mode %2): chmod 600 %1")
                .arg(path)
                .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxKeyBytes) {
    error = QStringLiteral("TLS: %1 is no private key (larger than %2 bytes)")
                .arg(path)
                .arg(kMaxKeyBytes);
    return false;
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  bool asked = false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, &asked) : nullptr);
  ERR_clear_error();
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

bool FindTlsFiles(TlsFiles& files, QString& error) {
  const QString userDir = UserConfigFolder() + QStringLiteral("/tls");
  const QString systemDir = QStringLiteral("/etc/zelnet/tls");
  const QString dir = QFileInfo::exists(userDir + "/client.crt") ? userDir : systemDir;
  files = TlsFiles{dir, dir + "/client.crt", dir + "/client.key", dir + "/ca.crt"};
  QStringList missing;
  for (const QString& f : {files.cert, files.key, files.ca}) {
    if (!QFileInfo(f).isReadable()) missing << QFileInfo(f).fileName();
  }
  if (missing.isEmpty()) return CheckClientKey(files.key, error);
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

bool CheckServerCertificate(const QByteArray& pem, const Target& target, QString& problem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  std::unique_ptr<X509, X509Free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                           : nullptr);
  ERR_clear_error();
  if (!cert) {
    problem = QStringLiteral("the server's certificate cannot be read");
    return false;
  }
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
  const QByteArray host = target.host.toLatin1();
  const bool matches =
      IsIpAddress(target.host)
          ? X509_check_ip_asc(cert.get(), host.constData(), 0) == 1
          : X509_check_host(
                cert.get(), host.constData(), static_cast<size_t>(host.size()),
                X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                nullptr) == 1;
  if (matches) return true;
  problem = QStringLiteral("the server's certificate is for %1, not for %2")
                .arg(NamesOf(cert.get()), target.host);
  return false;
}

}  // namespace zelnet_ports
