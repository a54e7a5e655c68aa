/*
 * Turns a storage error code into its message text and raises it as an ENVLException. Both
 * NVLRaise overloads look the text up through NVLErrorText and send it with the enumerator's
 * numeric value, so the places that raise a code need not repeat either. One overload passes the
 * text as a finished string, the other passes it as a format together with its values. No state is
 * kept here, and the texts are string literals, so a returned pointer stays valid for the whole
 * run.
 */
#include "nivoladb/storage/NVLStorageErrors.h"

#include <string>

namespace nvl {

const char* NVLErrorText(TNVLError error) {
  // Several codes share one text, such as the nil pointer ones, so the number in the exception is
  // what tells them apart. Adding a default label here would keep the compiler from reporting an
  // enumerator that has no case.
  switch (error) {
    case TNVLError::MemoryTableNilPointer:
      return "Nil pointer occured";
    case TNVLError::TemporaryRecordRead:
      return "Error retreiving record";
    case TNVLError::TemporaryTableNilPointer:
      return "Nil pointer occured";
    case TNVLError::InvalidMostUpdatedData:
      return "Invalid most updated data";
    case TNVLError::DatabaseFileNotOpened:
      return "Error - database file is not opened.";
    case TNVLError::SystemFileNilPointer:
      return "Nil pointer occured";
    case TNVLError::InternalIndexError:
      return "Internal index error";
    case TNVLError::PageBufferNil:
      return "Invalid page buffer. Buffer is Nil";
    case TNVLError::InvalidPageModification:
      return "Invalid page modification";
    case TNVLError::IndexPageNilPointer:
      return "Pointer is nil";
    case TNVLError::InvalidKeyPath:
      return "Invalid index key path";
    case TNVLError::KeyPathsOnDifferentPages:
      return "Invalid index key path";
    case TNVLError::IndexInvalidPosition:
      return "Index error: invalid position";
    case TNVLError::RecNoBeyondRecordCount:
      return "Cannot set RecNo greater than RecordCount";
    case TNVLError::InvalidDirtyPage:
      return "Invalid dirty page";
    case TNVLError::CannotWriteUsedPage:
      return "Cannot write used page";
    case TNVLError::IndexPageFull:
      return "Cannot add data item to page. Page is full";
    case TNVLError::DiskTableNilPointer:
      return "Pointer is nil";
    case TNVLError::DiskTableDataNilPointer:
      return "Nil pointer occured";
    case TNVLError::SessionPagesNotReleased:
      return "Some session pages are not released";
    // Takes three integers in this order: file size, position, count.
    case TNVLError::WriteAfterEndOfInternalFile:
      return "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d";
    case TNVLError::SeekBeyondInternalFileSize:
      return "Seek position bigger then file size. FileSize=%d. Position=%d";
    case TNVLError::BlobManagerNilPointer:
      return "Pointer is nil";
    case TNVLError::CannotReadBlobValue:
      return "Cannot read BLOB field value";
    case TNVLError::InvalidTableHeaderData:
      return "Invalid table header data";
    case TNVLError::CannotFindBlob:
      return "Cannot find blob field";
    case TNVLError::TableFileCompression:
      return "Table file compression error";
    case TNVLError::TableFileDecompression:
      return "Table file decompression error. Probably table is corrupted";
    case TNVLError::CannotSetTableLock:
      return "Cannot set table lock. Try to repair database or to increase number of allowed connections";
    case TNVLError::TableLocksStillExist:
      return "Some table locks still exist";
    case TNVLError::NotInTransaction:
      return "Database is not in transaction. Cannot perform operation";
    case TNVLError::InvalidDatabaseFormat:
      return "Invalid database format";
    case TNVLError::InvalidBlobFieldSize:
      return "Invalid blob field size";
    case TNVLError::NotImplemented:
      return "Not implemented yet";
    // Takes the two file names, then a numeric error code, then the error message; the arguments
    // must follow that order.
    case TNVLError::CannotRenameFile:
      return "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s";
    case TNVLError::CannotReadInternalFile:
      return "Cannot Read internal file. FileSize=%d. ReadSize=%d";
    case TNVLError::TableListFileNotOpened:
      return "Table list file not opened.";
    case TNVLError::DatabaseFileNotOpenedForTable:
      return "Error - database file is not opened.";
    case TNVLError::FieldNoOutOfRange:
      return "Field #%d not found";
    case TNVLError::FieldNotFound:
      return "Field #%d not found";
    case TNVLError::IncorrectPassword:
      return "Cannot open database because incorrect password";
    case TNVLError::ErrorAddingRecord:
      return "Error adding record";
    case TNVLError::ErrorUpdatingRecord:
      return "Error updating record";
    case TNVLError::ErrorDeletingRecord:
      return "Error deleting record";
    case TNVLError::MemoryEngineNilPointer:
      return "Nil pointer occured";
    case TNVLError::SessionNotConnected:
      return "Session is not connected";
    case TNVLError::TableNotOpen:
      return "Table '%s' is not open";
    case TNVLError::LocalEngineNilPointer:
      return "Nil pointer occured";
    case TNVLError::DatabaseNeedsRepair:
      return "Cannot write changes. Database needs repair";
    case TNVLError::PageReadFailed:
      return "Cannot read page %d: the read from the store failed";
  }
  // Reached when a number that matches no enumerator was cast to TNVLError. The result is still a
  // valid pointer, which the std::string built in NVLRaise needs.
  return "";
}

// Suits texts without placeholders: with a text such as that of FieldNotFound there would be no
// value to put in for the %d.
void NVLRaise(TNVLError error) {
  throw ENVLException(static_cast<int32_t>(error), std::string(NVLErrorText(error)));
}

// The values in args must match the placeholders in number, order and type. For example,
// FieldNotFound with the single value 7 gives code 30403 and the text "Field #7 not found".
void NVLRaise(TNVLError error, vcl::TVarRecs args) {
  throw ENVLException(static_cast<int32_t>(error), NVLErrorText(error), args);
}

}  // namespace nvl
