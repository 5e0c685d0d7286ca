// TLS for rfc2217s:// targets: where the client's certificate, key and CA are, the checks of the
// client key before it is used, and the check of the certificate a server presents.
#pragma once

#include <QByteArray>
#include <QString>

#include "Target.h"

namespace zelnet_ports {

// The client certificate, its key and the CA that signs the servers' certificates: client.crt,
// client.key and ca.crt in UserConfigFolder()/tls (~/.config/zelnet/tls/), or in /etc/zelnet/tls/
// when the user's folder has no client.crt. The system folder is root's: every operator has a
// certificate and key of their own.
struct TlsFiles {
  QString dir;
  QString cert;
  QString key;
  QString ca;
  // Each file's bytes, read once through the descriptor that was checked: what the TLS library
  // loads (LoadableCopy), whatever happens to the files afterwards.
  QByteArray certBytes;
  QByteArray keyBytes;
  QByteArray caBytes;
};

// The files to use, read and checked; false with the reason, naming the file or folder and the
// fix, when one is missing or cannot be trusted:
//   - the folder and the two certificates must belong to the user the program runs as or to
//     root, and neither its group nor others may write to them (whoever can change ca.crt can
//     answer for any bench);
//   - the key must be a regular file of the user the program runs as, that neither its group
//     nor others can read or write, holding an unencrypted PEM private key (an encrypted one
//     would make the TLS library ask for a passphrase on the terminal).
bool FindTlsFiles(TlsFiles& files, QString& error);

// Checked bytes as a file of this process alone, for a library that loads its files by name: a
// sealed memory file that nobody can change, at Path() (/proc/self/fd/N) while the object lives.
class LoadableCopy {
 public:
  LoadableCopy() = default;
  ~LoadableCopy();
  LoadableCopy(const LoadableCopy&) = delete;
  LoadableCopy& operator=(const LoadableCopy&) = delete;

  // False with the reason when the copy cannot be made.
  bool Make(const QByteArray& bytes, const QString& name, QString& error);
  QString Path() const;

 private:
  int fd_ = -1;
};

// Whether `pem`, the certificate a server presented (its chain verified already), is the one
// `target` expects: the certificate whose SHA-256 the target pins, or else one whose subject
// alternative names (DNS or IP) include the target's host. False with what the certificate names
// and what was expected.
bool CheckServerCertificate(const QByteArray& pem, const Target& target, QString& problem);

}  // namespace zelnet_ports
