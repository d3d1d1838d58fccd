// The file fingerprint of a host's file: the selection of protocol/fingerprint_selection.h over
// the reader's host callbacks, with the settings of the request.
#pragma once

#include <optional>

#include "protocol/fingerprint_selection.h"
#include "protocol/md5.h"
#include "scan/file_reader.h"

namespace sondrel {

// Computes the fingerprint through the reader's host callbacks. Leaves the start of the file in
// the reader's buffer with its length in bytesBuffered (0 on failure). Fails when the host
// fails, when the settings exclude the file (hashNonPE, hashSmallNonPE), or when MD5 is not
// available.
std::optional<FileFingerprint> ComputeFingerprint(FileReader& reader);

}  // namespace sondrel
