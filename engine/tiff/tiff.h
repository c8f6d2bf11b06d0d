#pragma once
// The system's own classic-TIFF library: handles, errors, the file object,
// typed entries and directories (read and written), strip and tile images
// with their codecs (uncompressed and PackBits). Include this header to use it.
//
// Names. Readers may know members of this library by other names; ours come
// first, the others after the arrow.
//
//   TiffIO
//     swap16IfNeeded, swap32IfNeeded       -> swap16, swap32
//     swap16ArrayIfNeeded, swap32ArrayIfNeeded, swap64ArrayIfNeeded
//                                          -> swapArray16, swapArray32, swapArray64
//     isBigEndian                          -> bigEndian
//     read (int32 result)                  -> read (unsigned 32-bit result)
//     flag SwapBytes (0x80)                -> byte-swap flag
//     flag KeepBitOrder (0x100)            -> bit reversal switched off
//     flag OwnRawBuffer (0x200)            -> owned-raw-buffer flag
//     flag Tiled (0x400)                   -> tiled flag
//     flag SplitStrips (0x8000)            -> split-single-strip flag
//   TiffImageFile
//     readDirectories                      -> chain reading
//   TiffDirectory
//     index                                -> subIndex
//     entryWritePos, dataWritePos          -> writePosition, valuePosition
//     initTables                           -> initTiffTables
//     makeEntry                            -> makeTagEntry
//     addEntry                             -> addTagEntry
//     findEntry, findEntryOrDefault        -> findTagEntry, findTagEntryOrDefault
//     removeEntry                          -> removeTag
//     makeSubDirectories                   -> createSubDirectories
//     subDirectoriesOf                     -> getSubDirectories
//     writeIfd                             -> writeDirectory
//     floatToRational(v, t, n, d)          -> toRational(v, n, d, t)
//     isLongGeometryTag                    -> storesShortAsLong
//     isStripDataTag                       -> the tags copyFrom leaves out
//   TiffImage and TiffCodec (strip images)
//     prepare                              -> setup
//     readRow                              -> readScanline
//     flushPending (bool)                  -> flushData (int)
//     attach                               -> init
//     prepareDecoding, prepareEncoding     -> setupDecode, setupEncode
//     beginDecodingPlane, beginEncodingPlane -> preDecode, preEncode
//     finishEncoding                       -> postEncode
//     fixDecodedBytes                      -> postDecode
//     decodeRows, decodeStripBytes, decodeTileBytes -> decodeRow, decodeStrip, decodeTile
//     encodeRows, encodeStripBytes, encodeTileBytes -> encodeRow, encodeStrip, encodeTile
//     closeCodec, skipRows, releaseCodec   -> close, seek, cleanup
//     defaultRowsPerStrip, defaultTileDimensions -> defaultStripSize, defaultTileSize
//     encodedBuffer, encodedBufferSize     -> rawData, rawDataSize
//     encodedCursor, encodedLeft, currentRow -> rawCurrent, rawCount, row
//     reverseBitsOfRawBytes                -> reverseBits
//     rawEncode, rawSkip                   -> DumpModeEncode, DumpModeSeek
//     ownsEncodedBuffer (per codec)        -> the owned-raw-buffer flag
#include "engine/tiff/tiff_codec.h"
#include "engine/tiff/tiff_codec_none.h"
#include "engine/tiff/tiff_codec_pack_bits.h"
#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_file_io.h"
#include "engine/tiff/tiff_handle_io.h"
#include "engine/tiff/tiff_image_file.h"
#include "engine/tiff/tiff_io.h"
#include "engine/tiff/tiff_image.h"
#include "engine/tiff/tiff_memory_io.h"
#include "engine/tiff/tiff_strip_image.h"
#include "engine/tiff/tiff_tag_entry.h"
#include "engine/tiff/tiff_tag_tables.h"
#include "engine/tiff/tiff_tile_image.h"
