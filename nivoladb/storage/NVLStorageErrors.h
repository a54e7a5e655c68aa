// Unit NVLStorageErrors: the storage engine's errors that are raised from more
// than one place, each with its one text. A code raised from one place only
// keeps its text at that place.
//
// Raise one through NVLRaise; the message is the text (formatted with the
// arguments when it takes some), then the native error code, as ENVLException
// builds it. The compiler checks that every code has its text (NVLErrorText
// switches over all of them).
#pragma once

#include <cstdint>

#include "nivoladb/types/NVLExcept.h"

namespace nvl {

// The value of each name is its native error code.
enum class TNVLError : int32_t {
  MemoryTableNilPointer = 10112,
  TemporaryRecordRead = 10127,
  TemporaryTableNilPointer = 10144,
  InvalidMostUpdatedData = 10440,
  DatabaseFileNotOpened = 10459,
  SystemFileNilPointer = 10483,
  InternalIndexError = 20020,
  PageBufferNil = 20038,
  InvalidPageModification = 20039,
  IndexPageNilPointer = 20044,
  InvalidKeyPath = 20051,
  KeyPathsOnDifferentPages = 20052,
  IndexInvalidPosition = 20068,
  RecNoBeyondRecordCount = 20075,
  InvalidDirtyPage = 20085,
  CannotWriteUsedPage = 20086,
  IndexPageFull = 20106,
  DiskTableNilPointer = 20129,
  DiskTableDataNilPointer = 20135,
  SessionPagesNotReleased = 20152,
  WriteAfterEndOfInternalFile = 20158,
  SeekBeyondInternalFileSize = 20159,
  BlobManagerNilPointer = 20161,
  CannotReadBlobValue = 20162,
  InvalidTableHeaderData = 20164,
  CannotFindBlob = 20171,
  TableFileCompression = 20187,
  TableFileDecompression = 20189,
  CannotSetTableLock = 20200,
  TableLocksStillExist = 20201,
  NotInTransaction = 20229,
  InvalidDatabaseFormat = 20237,
  InvalidBlobFieldSize = 20248,
  NotImplemented = 30040,
  CannotRenameFile = 30378,
  CannotReadInternalFile = 30387,
  TableListFileNotOpened = 30394,
  DatabaseFileNotOpenedForTable = 30399,
  FieldNoOutOfRange = 30402,
  FieldNotFound = 30403,
  IncorrectPassword = 30445,
  ErrorAddingRecord = 30601,
  ErrorUpdatingRecord = 30602,
  ErrorDeletingRecord = 30603,
  MemoryEngineNilPointer = 30613,
  SessionNotConnected = 30623,
  TableNotOpen = 30624,
  LocalEngineNilPointer = 30625,
  DatabaseNeedsRepair = 30630,
  PageReadFailed = 30641,
};

// The text of the code as raised; texts with "%d" or "%s" take arguments.
const char* NVLErrorText(TNVLError error);
// Raises ENVLException(code, text).
[[noreturn]] void NVLRaise(TNVLError error);
// Raises ENVLException(code, text, args): the text formatted with args.
[[noreturn]] void NVLRaise(TNVLError error, vcl::TVarRecs args);

}  // namespace nvl
