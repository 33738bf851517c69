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

void wipeLentBytes(QByteArray &bytes)
{
    // constData() leaves a shared buffer shared, so the one buffer is overwritten for all
    // holders; raw and literal data (no allocation of ours) is left alone.
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable())
        explicit_bzero(const_cast<char *>(bytes.constData()), static_cast<size_t>(bytes.size()));
    bytes = QByteArray();
}

void wipeText(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text = QString();
}

}  // namespace velmora::storage
