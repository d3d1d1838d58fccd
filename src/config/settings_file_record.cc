/*
 * Moves a read SettingsFileRecord into the live Settings. Integer flags become bools by != 0,
 * UTF-8 texts become wide strings, and numbers are copied unchanged. Every record field is
 * written, so after a read the record's defaults replace those of Settings for keys the file
 * lacked. For example, a file without timeout gives 10000 ms, not the 30000 of a fresh Settings.
 */
#include "config/settings_file_record.h"

#include "platform/utf8.h"
#include "xml/decimal.h"

namespace sondrel {

void ApplyFileRecord(const SettingsFileRecord& record, Settings& settings) {
  settings.timeout = record.timeout;
  settings.timeoutDisinfect = record.timeoutDisinfect;
  settings.compressionLevel = record.compressionLevel;
  settings.compressionMinBytes = record.compressionMinBytes;
  // Any nonzero value is true, so 2 or -1 in the file enable the flag just as 1 does.
  settings.connectAsync = record.connectAsync != 0;
  settings.useCache = record.useCache != 0;
  settings.useLocalCache = record.useLocalCache != 0;
  settings.disinfectOnly = record.disinfectOnly != 0;
  settings.cleanSystem = record.cleanSystem != 0;
  settings.cacheNonPE = record.cacheNonPE != 0;
  settings.hashNonPE = record.hashNonPE != 0;
  settings.hashSmallNonPE = record.hashSmallNonPE != 0;
  settings.sendInitialBuffer = record.sendInitialBuffer != 0;
  settings.initialBufferSize = record.initialBufferSize;
  settings.cachemissCountBuffsend = record.cachemissCountBuffsend;
  settings.region = platform::ToWide(record.region);
  settings.cacheTreshold = record.cacheTreshold;
  settings.overloadedServerLimit = record.overloadedServerLimit;
  settings.underloadedServerLimit = record.underloadedServerLimit;
  settings.minServerConnections = record.minServerConnections;
  settings.maxServerConnections = record.maxServerConnections;
  settings.acceptConnectSameServer = record.acceptConnectSameServer != 0;
  settings.reconnectInterval = record.reconnectInterval;
  settings.settleWait = record.settleWait;
  settings.scanLocalIfError = record.scanLocalIfError != 0;
  settings.enableScan = record.enableScan != 0;
  settings.extractOnServer = record.extractOnServer != 0;
  settings.maxSizeServerExtract = record.maxSizeServerExtract;
  settings.tlsCaFile = platform::ToWide(record.tlsCaFile);
  settings.tlsCaPath = platform::ToWide(record.tlsCaPath);
  settings.tlsVerifyHost = record.tlsVerifyHost != 0;
  settings.tlsPin = platform::ToWide(record.tlsPin);
  settings.tlsClientCert = platform::ToWide(record.tlsClientCert);
  settings.tlsClientKey = platform::ToWide(record.tlsClientKey);

  // The list is rebuilt, not merged; a record without servers leaves none.
  settings.servers.clear();
  for (const FileServerEntry& entry : record.servers) {
    ServerSettings server;
    server.priority = entry.priority;
    server.enforced = entry.enforced != 0;
    server.useSSL = entry.useSSL != 0;
    // Each server gets one port: the portSSL text when useSSL is set, otherwise the port text.
    // With the file's defaults, useSSL 1 gives 7083.
    server.port = ParseLeadingInt(server.useSSL ? entry.portSSL : entry.port);
    server.address = platform::ToWide(entry.address);
    // The server's own pin, kept beside the global tlsPin.
    server.tlsPin = platform::ToWide(entry.tlsPin);
    settings.servers.push_back(std::move(server));
  }
}

}  // namespace sondrel
