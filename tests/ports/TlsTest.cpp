// TLS without a server: the names a server's certificate must carry for a target, and the
// client's files, which are refused when someone else could have changed them and are used as
// the bytes that were checked. Certificates are made here, with OpenSSL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <memory>

#include "Target.h"
#include "TlsFiles.h"

namespace {

using zelnet_ports::Target;

// A self-signed certificate with this common name and these subject alternative names
// ("DNS:bench-a,IP:192.0.2.7", or empty for none), in PEM; its key in PEM in *keyPem.
QByteArray Certificate(const char* cn, const char* names, QByteArray* keyPem = nullptr) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  if (*names) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  const QByteArray pem(data, static_cast<int>(length));
  if (keyPem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> k(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    const long n = BIO_get_mem_data(k.get(), &data);
    *keyPem = QByteArray(data, static_cast<int>(n));
  }
  return pem;
}

Target T(const QString& text) {
  QString error;
  const std::optional<Target> t = zelnet_ports::ParseTarget(text, &error);
  EXPECT_TRUE(t.has_value()) << text.toStdString() << ": " << error.toStdString();
  return t.value_or(Target{});
}

// Every way a certificate may or may not name the host of a target: another name, none but the
// common name, an address where a name is asked for and the other way round, letters in another
// case, wildcards, a trailing dot, an IPv6 address written another way, a pinned fingerprint.
TEST(ServerCertificate, NamesTheTargetsHostOrIsRefusedSayingWhatItNames) {
  const QByteArray benchA = Certificate("bench-a", "DNS:bench-a.lab.example,IP:192.0.2.7");
  const QByteArray wildcard = Certificate("benches", "DNS:*.bench.example");
  const QByteArray commonNameOnly = Certificate("bench-a.lab.example", "");
  const QByteArray ipAsName = Certificate("x", "DNS:192.0.2.7");
  const QByteArray ipv6 = Certificate("x", "IP:2001:db8::7");
  const QByteArray upper = Certificate("x", "DNS:Bench-A.Lab.Example");
  const QByteArray escapes = Certificate("x", "DNS:bench\x1b[2J");
  const struct {
    const QByteArray& cert;
    QString target;
    QString refusal;  // empty: accepted
  } cases[] = {
      {benchA, "rfc2217s://bench-a.lab.example:3001", {}},
      {benchA, "rfc2217s://BENCH-A.lab.example:3001", {}},
      {upper, "rfc2217s://bench-a.lab.example:3001", {}},
      {benchA, "rfc2217s://bench-a.lab.example.:3001", {}},
      {benchA, "rfc2217s://192.0.2.7:3001", {}},
      {ipv6, "rfc2217s://[2001:db8:0:0::7]:3001", {}},
      {wildcard, "rfc2217s://b3.bench.example:3001", {}},
      {benchA, "rfc2217s://bench-b.lab.example:3001",
       "the server's certificate is for DNS:bench-a.lab.example, IP:192.0.2.7, not for "
       "bench-b.lab.example"},
      {benchA, "rfc2217s://192.0.2.8:3001", "not for 192.0.2.8"},
      {benchA, "rfc2217s://bench-a:3001", "not for bench-a"},
      {commonNameOnly, "rfc2217s://bench-a.lab.example:3001",
       "the server's certificate is for no alternative names, only the common name "
       "bench-a.lab.example, not for bench-a.lab.example"},
      {ipAsName, "rfc2217s://192.0.2.7:3001", "is for DNS:192.0.2.7, not for 192.0.2.7"},
      {benchA, "rfc2217s://bench-a.lab.example..:3001", "not for bench-a.lab.example.."},
      {wildcard, "rfc2217s://a.b3.bench.example:3001", "not for a.b3.bench.example"},
      {wildcard, "rfc2217s://bench.example:3001", "not for bench.example"},
      {ipv6, "rfc2217s://[2001:db8::8]:3001", "is for IP:2001:db8::7, not for 2001:db8::8"},
      // What the server wrote is told as far as it can be shown.
      {escapes, "rfc2217s://bench:3001", "is for DNS:bench?[2J, not for bench"},
  };
  for (const auto& c : cases) {
    QString problem;
    const bool ok = zelnet_ports::CheckServerCertificate(c.cert, T(c.target), problem);
    EXPECT_EQ(ok, c.refusal.isEmpty()) << c.target.toStdString() << ": " << problem.toStdString();
    if (!c.refusal.isEmpty()) {
      EXPECT_TRUE(problem.contains(c.refusal))
          << c.target.toStdString() << ": " << problem.toStdString();
    }
  }

  // Pinned, the one certificate answers whatever it names, and no other does.
  const QByteArray der =
      QByteArray::fromBase64(benchA.split('\n').mid(1, benchA.count('\n') - 2).join());
  const QString pin =
      QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
  QString problem;
  const Target pinned = T("rfc2217s://192.0.2.99:3001?fingerprint=sha256:" + pin);
  EXPECT_TRUE(zelnet_ports::CheckServerCertificate(benchA, pinned, problem))
      << problem.toStdString();
  EXPECT_FALSE(zelnet_ports::CheckServerCertificate(upper, pinned, problem));
  EXPECT_TRUE(problem.startsWith("the server's certificate is not the one pinned"))
      << problem.toStdString();
  EXPECT_FALSE(
      zelnet_ports::CheckServerCertificate("not a certificate", T("rfc2217s://a:1"), problem));
  EXPECT_EQ(problem, "the server's certificate cannot be read");
}

// XDG_CONFIG_HOME for the life of the object, holding zelnet/tls/ with a client's three files.
class TlsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    ASSERT_TRUE(QDir().mkpath(dir()));
    ASSERT_TRUE(QFile::setPermissions(dir(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
    QByteArray key;
    Write("client.crt", Certificate("bench", "", &key));
    Write("client.key", key, QFile::ReadOwner | QFile::WriteOwner);
    Write("ca.crt", Certificate("bench3", "DNS:bench3"));
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }

  QString dir() const { return home.filePath("zelnet/tls"); }
  QString file(const char* name) const { return dir() + "/" + name; }
  void Write(const char* name, const QByteArray& bytes,
             QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                       QFile::ReadOther) {
    QFile::remove(file(name));
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_TRUE(QFile::setPermissions(f.fileName(), mode));
  }
  QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
  }
  // FindTlsFiles' reason, empty when it takes the files.
  QString Refusal() {
    zelnet_ports::TlsFiles files;
    QString error;
    return zelnet_ports::FindTlsFiles(files, error) ? QString() : error;
  }

  QTemporaryDir home;
  QByteArray saved;
};

// The CA, the client certificate and their folder are refused, by name, when others can write
// to them; another user's (not root's) when the test may make one.
TEST_F(TlsFolder, FilesOthersCouldHaveChangedAreRefusedNamingTheFile) {
  EXPECT_EQ(Refusal(), "");
  for (const char* name : {"ca.crt", "client.crt"}) {
    const QString path = file(name);
    const auto mode = QFile::permissions(path);
    for (const QFile::Permission write : {QFile::WriteOther, QFile::WriteGroup}) {
      ASSERT_TRUE(QFile::setPermissions(path, mode | write));
      EXPECT_TRUE(Refusal().startsWith(QStringLiteral("TLS: others than its owner can write to %1 "
                                                      "(mode 06")
                                           .arg(path)))
          << Refusal().toStdString();
      EXPECT_TRUE(Refusal().endsWith("chmod go-w " + path)) << Refusal().toStdString();
    }
    ASSERT_TRUE(QFile::setPermissions(path, mode));
  }
  const auto folderMode = QFile::permissions(dir());
  ASSERT_TRUE(QFile::setPermissions(dir(), folderMode | QFile::WriteOther));
  EXPECT_TRUE(Refusal().startsWith(
      QStringLiteral("TLS: others than its owner can write to the folder %1").arg(dir())))
      << Refusal().toStdString();
  ASSERT_TRUE(QFile::setPermissions(dir(), folderMode));
  EXPECT_EQ(Refusal(), "");

  if (geteuid() != 0) return;  // files of another user are root's to make
  for (const QString& path : {file("ca.crt"), file("client.crt"), dir()}) {
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_TRUE(Refusal().contains(path + " belongs to nobody, not to root, so its files cannot") ||
                Refusal().contains(path + " belongs to nobody, not to root, so it cannot"))
        << Refusal().toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
  }
  // A link to another user's file is that file.
  QTemporaryDir elsewhere;
  const QString planted = elsewhere.filePath("ca.crt");
  ASSERT_TRUE(QFile::copy(file("ca.crt"), planted));
  ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
  ASSERT_TRUE(QFile::remove(file("ca.crt")) && QFile::link(planted, file("ca.crt")));
  EXPECT_TRUE(Refusal().startsWith(QStringLiteral("TLS: %1 belongs to nobody").arg(file("ca.crt"))))
      << Refusal().toStdString();
}

// What was checked is what the TLS library gets: the bytes read through the checked descriptor,
// in sealed copies that keep them whatever happens to the files, and that nobody can write to.
TEST_F(TlsFolder, TheBytesCheckedAreTheBytesLoaded) {
  zelnet_ports::TlsFiles files;
  QString error;
  ASSERT_TRUE(zelnet_ports::FindTlsFiles(files, error)) << error.toStdString();
  const QByteArray key = Read(files.key), ca = Read(files.ca);
  EXPECT_EQ(files.keyBytes, key);
  EXPECT_EQ(files.caBytes, ca);
  EXPECT_EQ(files.certBytes, Read(files.cert));

  zelnet_ports::LoadableCopy keyCopy, caCopy;
  ASSERT_TRUE(keyCopy.Make(files.keyBytes, files.key, error)) << error.toStdString();
  ASSERT_TRUE(caCopy.Make(files.caBytes, files.ca, error)) << error.toStdString();
  // The files replaced after the check, as an attacker racing the open would.
  QByteArray otherKey;
  Certificate("mallory", "", &otherKey);
  Write("client.key", otherKey, QFile::ReadOwner | QFile::WriteOwner);
  Write("ca.crt", Certificate("mallory", "DNS:bench3"));
  EXPECT_EQ(Read(keyCopy.Path()), key);
  EXPECT_EQ(Read(caCopy.Path()), ca);
  const int fd = ::open(QFile::encodeName(caCopy.Path()).constData(), O_WRONLY | O_APPEND);
  if (fd >= 0) {
    EXPECT_EQ(::write(fd, "x", 1), -1);
    ::close(fd);
  }
  EXPECT_EQ(Read(caCopy.Path()), ca);
}

}  // namespace
