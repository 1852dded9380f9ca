#include "framewritelog.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

FrameWriteLog::~FrameWriteLog()
{
    if (m_file) {
        flush();
        std::fclose(m_file);
    }
}

bool FrameWriteLog::open(const QByteArray &path)
{
    m_file = std::fopen(path.constData(), "ae");
    if (!m_file) {
        const int error = errno;
        m_error = path + ": " + QByteArray(std::strerror(error));
        return false;
    }
    // Large enough for a few seconds at the highest rate, so the file is written only when
    // flush() is called and never in the middle of pacing.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    return true;
}

void FrameWriteLog::record(quint32 counter, qint64 monotonicNs)
{
    if (!m_file)
        return;
    std::fprintf(m_file, "%" PRIu32 " %" PRId64 "\n", uint32_t(counter), int64_t(monotonicNs));
    m_unflushed = true;
}

void FrameWriteLog::flush()
{
    if (m_file && m_unflushed)
        std::fflush(m_file);
    m_unflushed = false;
}
