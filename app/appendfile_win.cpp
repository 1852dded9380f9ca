#include "appendfile.h"
#include "systemmessage_win.h"

#include <QDir>

#include <windows.h>

namespace {

HANDLE asHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION &info)
{
    return ::GetFileInformationByHandle(file, &info) != 0;
}

// A byte far beyond any log's end: locking it keeps no append out.
constexpr DWORD LockOffsetHigh = 0x7fffffff;

} // namespace

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::open(const QString &path, bool truncate)
{
    close();
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Append access alone for writing: the system puts every write at the end of the file as it
    // is then, whoever else writes to it (reading is what a byte-range lock asks for). Shared
    // for deleting too, so that whoever rotates the file may move it aside while it is open
    // here. Not inheritable: the game does not get it.
    const DWORD access = FILE_APPEND_DATA | GENERIC_READ;
    const HANDLE file = ::CreateFileW(name.c_str(), access | (truncate ? GENERIC_WRITE : 0),
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = winerror::systemMessage(::GetLastError());
        return false;
    }
    if (!truncate) {
        handle = reinterpret_cast<qintptr>(file);
        return true;
    }
    // Emptied by the create; reopened with append access alone.
    ::CloseHandle(file);
    return open(path, false);
}

void AppendFile::close()
{
    if (handle != -1)
        ::CloseHandle(asHandle(handle));
    handle = -1;
}

bool AppendFile::isOpen() const
{
    return handle != -1;
}

qint64 AppendFile::write(const QByteArray &data)
{
    if (handle == -1)
        return -1;
    // Windows appends atomically on its own; Wine, which looks up the end and then writes
    // there, does not. Under the file's lock, neither lets another writer in between.
    lock();
    DWORD written = 0;
    const bool ok
        = ::WriteFile(asHandle(handle), data.constData(), DWORD(data.size()), &written, nullptr);
    const DWORD failure = ok ? 0 : ::GetLastError();
    unlock();
    if (!ok) {
        error = winerror::systemMessage(failure);
        return -1;
    }
    return qint64(written);
}

qint64 AppendFile::size() const
{
    LARGE_INTEGER size {};
    if (handle == -1 || !::GetFileSizeEx(asHandle(handle), &size))
        return -1;
    return qint64(size.QuadPart);
}

bool AppendFile::isAt(const QString &path) const
{
    if (handle == -1)
        return false;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE named = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION open {};
    BY_HANDLE_FILE_INFORMATION other {};
    const bool same = identify(asHandle(handle), open) && identify(named, other)
        && open.dwVolumeSerialNumber == other.dwVolumeSerialNumber
        && open.nFileIndexHigh == other.nFileIndexHigh && open.nFileIndexLow == other.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}

void AppendFile::lock()
{
    if (handle == -1)
        return;
    OVERLAPPED at {};
    at.OffsetHigh = LockOffsetHigh;
    ::LockFileEx(asHandle(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void AppendFile::unlock()
{
    if (handle == -1)
        return;
    OVERLAPPED at {};
    at.OffsetHigh = LockOffsetHigh;
    ::UnlockFileEx(asHandle(handle), 0, 1, 0, &at);
}

QString AppendFile::errorString() const
{
    return error;
}
