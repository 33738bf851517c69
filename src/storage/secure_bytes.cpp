#include "storage/secure_bytes.h"

#include <string.h>

namespace velmora::storage {

void wipeBytes(QByteArray &bytes)
{
    // data() would detach a shared buffer and wipe only the fresh copy; a shared buffer is
    // left to its last holder.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes = QByteArray();
}

}  // namespace velmora::storage
