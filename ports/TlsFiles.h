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
};

// The files to use, each checked (CheckClientKey for the key); false with the reason, naming
// the files and folders, when one is missing or unfit.
bool FindTlsFiles(TlsFiles& files, QString& error);

// The client key may be used: a regular file of the user the program runs as, that neither its
// group nor others can read or write, holding an unencrypted PEM private key (an encrypted one
// would make the TLS library ask for a passphrase on the terminal). False with the reason and
// the fix otherwise.
bool CheckClientKey(const QString& path, QString& error);

// Whether `pem`, the certificate a server presented (its chain verified already), is the one
// `target` expects: the certificate whose SHA-256 the target pins, or else one whose subject
// alternative names (DNS or IP) include the target's host. False with what the certificate names
// and what was expected.
bool CheckServerCertificate(const QByteArray& pem, const Target& target, QString& problem);

}  // namespace zelnet_ports
