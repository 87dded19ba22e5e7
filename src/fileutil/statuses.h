// Every command's statuses, in one place so that no number is given twice by
// accident. A command returns one; the process exits with it modulo 256. One
// number can have several causes, and the last printed line tells which.
// Names sharing a number are aliases where the causes differ enough to read.
#ifndef LDRFORGE_FILEUTIL_STATUSES_H_
#define LDRFORGE_FILEUTIL_STATUSES_H_

// The dispatcher's, for every command.
enum UsageStatus : int {
  kUsageStatus = -1,  // usage text: no argument, a command word alone, an unknown word
};

// `pack` and the configuration-file mode, which share one number space.
enum PackStatus : int {
  kPackOk = 0,                                  // image (and ID block) written
  kPackBadChip = -2,                            // chip empty, or not -ZQ/-QY
  kPackNoVersion = -3,                          // version empty
  kPackNoOutput = -4,                           // output empty
  kPackNoLoaderEntry = -5,                      // no loader entry
  kPack471Missing = -6,                         // no 471 entry
  kPackCreateFailed = -7,                       // output cannot be created, or is an input
  kPackBoot0ParamFailed = kPackCreateFailed,    // boot0 parameter file unreadable or too long
  kConfigIdbFailed = kPackCreateFailed,         // the configured ID block failed
  kPackSize471Failed = -8,                      // a 471 input cannot be opened
  kPackBoot1ParamFailed = kPackSize471Failed,   // boot1 parameter file unreadable or too long
  kPackSize472Failed = -9,                      // a 472 input cannot be opened
  kPackLoaderParamFailed = kPackSize472Failed,  // loader parameter file unreadable or too long
  kPackSizeLoaderFailed = -10,                  // a loader input cannot be opened
  kConfigCopyFailed = kPackSizeLoaderFailed,    // a renamed loader input cannot be opened
  kPackHeadFilesFailed = -11,                   // new-ID-block heads failed
  kConfigMissing = -12,                         // configuration file does not exist
  kConfigUnreadable = -13,                      // configuration file cannot be read
  kPackTooManyEntries = -14,                    // over 255 entries of one kind (or a NUM over 255)
  kPackImageTooLarge = -15,                     // image would reach 4 GiB
  kPackReadFailed = -16,                        // an input changed or was not read whole
  kConfigBadEntryName = -17,                    // a LOADERn entry name contains '/'
  kConfigNoScratch = -18,                       // no longer returned: no scratch directory
  kPackWriteFailed = -19,                       // writing the image failed
  kPackBadSourceDateEpoch = -20,                // SOURCE_DATE_EPOCH is not a valid time
  kConfigBadTime = kPackBadSourceDateEpoch,     // TIME of VERSION is not a valid time
};

// `unpack`.
enum UnpackStatus : int {
  kUnpackOk = 0,             // entries written
  kUnpackNoInput = -2,       // image does not exist
  kUnpackNoOutputDir = -3,   // output directory does not exist
  kUnpackOpenFailed = -4,    // image cannot be opened
  kUnpackBadImage = -6,      // image invalid
  kUnpackSaveFailed = -7,    // an entry file cannot be saved, or would be the image
  kUnpackBadEntryName = -8,  // an entry name contains '/'
};

// `idb`.
enum IdbStatus : int {
  kIdbOk = 0,                 // ID block written
  kIdbNoInput = -1,           // no input file
  kIdbLoaderNotSingle = -2,   // -l with more than one input
  kIdbNewTooMany = -3,        // -n with more than four inputs
  kIdbLegacyNotTwo = -4,      // not exactly two inputs without -l/-n
  kIdbFromLoaderFailed = -5,  // building from the loader image failed
  kIdbNewFailed = -6,         // building the new block failed
  kIdbLegacyFailed = -7,      // building the legacy block failed
  kIdbInterleaveFailed = -8,  // 2K interleave failed
};

// `info`: of the first file, in argument order, that was not ok.
enum InfoStatus : int {
  kInfoOk = 0,                 // every file recognised and every check passed
  kInfoUsage = -1,             // no file, or an option problem
  kInfoUnreadable = -2,        // missing or unreadable file
  kInfoUnrecognised = -3,      // no kind matched
  kInfoCheckFailed = -4,       // recognised, a check failed
  kInfoIniInexpressible = -5,  // --ini: an ID block, or no configuration re-creates the image
  kInfoOutputFailed = -6,      // standard output could not be written (e.g. a full disk)
};

// `scan`: of the first file, in argument order, that was not ok.
enum ScanStatus : int {
  kScanOk = 0,             // something found, and every find passed its checks
  kScanUsage = -1,         // no file, or an option problem
  kScanUnreadable = -2,    // a file cannot be opened or read to its end, or a find not saved
  kScanNothingFound = -3,  // no loader image or ID block in a file
  kScanCheckFailed = -4,   // a find failed a check
};

// `update`: nothing is written unless the status is kUpdateOk.
enum UpdateStatus : int {
  kUpdateOk = 0,               // image written
  kUpdateUsage = -1,           // unknown option, stray argument, -i or -e missing or malformed
  kUpdateNoInput = -2,         // image missing or cannot be opened
  kUpdateBadImage = -3,        // image fails info's checks
  kUpdateForeignLayout = -4,   // tables or offsets the packer would not write
  kUpdateBadEntryName = -5,    // unknown, ambiguous, a head, or named twice
  kUpdateFileUnreadable = -6,  // a replacement file cannot be read
  kUpdateLimitExceeded = -7,   // the result would break a format limit
  kUpdateWriteFailed = -8,     // output cannot be created or written
};

// `extract`.
enum ExtractStatus : int {
  kExtractOk = 0,              // entry written
  kExtractUsage = -1,          // unknown option, stray argument, -i or -e missing
  kExtractNoInput = -2,        // image missing or cannot be opened
  kExtractBadImage = -3,       // image invalid, or an entry name holds '/'
  kExtractBadEntryName = -4,   // unknown or ambiguous name
  kExtractOutputIsInput = -5,  // the output would be the image
  kExtractWriteFailed = -6,    // output cannot be created or written
  kExtractOutputExists = -7,   // without -o, a file of the entry's name is there
};

// `diff`: as cmp and diff have them, since scripts test them.
enum DiffStatus : int {
  kDiffSame = 0,       // the files mean the same
  kDiffDifferent = 1,  // they differ
  kDiffTrouble = 2,    // usage, a file unreadable or unrecognised, or files of two kinds
};

#endif  // LDRFORGE_FILEUTIL_STATUSES_H_
