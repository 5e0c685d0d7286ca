// Where the port library's warnings go, for its own files: through the handler of
// SetWarningHandler (PortMap.h), by default one line "PROGRAM: TEXT" on standard error; each text
// once per process.
#pragma once

#include <QString>

namespace zelnet_ports {

void EmitWarning(const QString& text);

}  // namespace zelnet_ports
