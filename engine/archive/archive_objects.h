#pragma once
// The archive file as the engine's outside objects: a reader for an archive computer and for
// the archive check, and a writer for a backup run.
#include <memory>
#include <string>

#include "engine/model/archive_computer.h"
#include "engine/operations/backup_run.h"

// Null with *error set when the file is no usable archive.
std::unique_ptr<archive_reader> OpenFileArchive(const std::string& path, resizer::Message* error);
// A new archive file; null with *error set when it cannot be made (it never replaces a file).
std::unique_ptr<backup_writer> CreateFileArchive(const std::string& path, resizer::Message* error);
