/*
 * Finds the qxcore.xml settings file and reads it into a SettingsFileRecord. LocateSettingsFile
 * tries a settings subdirectory of the start directory and of up to two of its parents.
 * ReadSettingsFile parses the XML and requires a server element or a servers list. It then
 * overwrites each integer field whose element is present and each text field in all cases. Element
 * names match exactly, so the file must spell every key as written below.
 */
#include "config/settings_file.h"

#include "platform/file_system.h"
#include "platform/path.h"
#include "xml/decimal.h"
#include "xml/xml_file.h"

namespace sondrel {
namespace {

// The start directory, its parent and its grandparent.
constexpr int kDirectoriesSearched = 3;

// The candidate is the directory joined with settings and then qxcore.xml.
std::wstring Candidate(std::wstring_view directory) {
  return platform::PathJoin(platform::PathJoin(directory, L"settings"), L"qxcore.xml");
}

// Keys are compared exactly, case included; the first element of a name counts.
std::string TextOr(const TiXmlElement& parent, const char* name, const char* absent) {
  const TiXmlElement* element = parent.FirstChildElement(name);
  return element != nullptr ? ElementText(*element) : std::string(absent);
}

int32_t IntOr(const TiXmlElement& parent, const char* name, int32_t absent) {
  const TiXmlElement* element = parent.FirstChildElement(name);
  // A missing element gives `absent`; a present one goes through ParseLeadingInt, whatever its
  // text.
  return element != nullptr ? ParseLeadingInt(ElementText(*element)) : absent;
}

void ReadInt(const TiXmlElement& root, const char* name, int32_t& field) {
  // The field's current value is the fallback, so an absent key leaves the record as it was.
  field = IntOr(root, name, field);
}

bool ReadServers(const TiXmlElement& root, const std::string& port, const std::string& portSSL,
                 std::vector<FileServerEntry>& servers) {
  servers.clear();
  // Two forms are read, and both may appear. One is a bare <server> under the root, whose address
  // is its text and whose useSSL is the root's. The other is a <servers> list whose <server>
  // elements have their own children. The bare one comes first.
  const TiXmlElement* single = root.FirstChildElement("server");
  const TiXmlElement* list = root.FirstChildElement("servers");
  if (single != nullptr) {
    FileServerEntry entry;
    entry.address = ElementText(*single);
    entry.useSSL = IntOr(root, "useSSL", 0);
    // Each entry keeps both port texts; ApplyFileRecord later picks one by useSSL.
    entry.port = port;
    entry.portSSL = portSSL;
    servers.push_back(std::move(entry));
  }
  if (list != nullptr) {
    for (const TiXmlElement* server = list->FirstChildElement("server"); server != nullptr;
         server = server->NextSiblingElement("server")) {
      const TiXmlElement* address = server->FirstChildElement("address");
      if (address == nullptr) {
        // A listed server without <address> fails the whole read; entries collected before it stay
        // in `servers`.
        return false;
      }
      FileServerEntry entry;
      entry.address = ElementText(*address);
      // When absent, priority, enforced and useSSL are 0 and tlspin is empty.
      entry.priority = IntOr(*server, "priority", 0);
      entry.enforced = IntOr(*server, "enforced", 0);
      entry.useSSL = IntOr(*server, "useSSL", 0);
      entry.tlsPin = TextOr(*server, "tlspin", "");
      entry.port = port;
      entry.portSSL = portSSL;
      servers.push_back(std::move(entry));
    }
  }
  // A file with neither form fails; an empty <servers> list succeeds with no servers.
  return single != nullptr || list != nullptr;
}

}  // namespace

std::wstring LocateSettingsFile(std::wstring_view startDirectory) {
  std::wstring directory(startDirectory);
  for (int i = 0; i < kDirectoriesSearched; ++i) {
    std::wstring candidate = Candidate(directory);
    if (platform::FileExists(candidate)) {
      return candidate;
    }
    // Each pass moves one directory up.
    platform::PathRemoveSeparator(directory);
    platform::PathRemoveFileSpec(directory);
  }
  // When no candidate exists, the path under the start directory is returned anyway, so the caller
  // always gets a path.
  return Candidate(startDirectory);
}

bool ReadSettingsFile(const std::wstring& path, SettingsFileRecord& record) {
  const auto document = LoadXmlFile(path);
  const TiXmlElement* root = document ? RootElement(*document) : nullptr;
  // An unreadable or unparseable file, or one without a root element, leaves the record untouched.
  if (root == nullptr) {
    return false;
  }
  // The port texts are read first because every server entry copies them; absent, they are 7081
  // and 7083.
  const std::string port = TextOr(*root, "port", "7081");
  const std::string portSSL = TextOr(*root, "portSSL", "7083");
  // A server failure returns before any other field is read, so the record then holds new servers
  // but old values elsewhere.
  if (!ReadServers(*root, port, portSSL, record.servers)) {
    return false;
  }
  ReadInt(*root, "timeout", record.timeout);
  ReadInt(*root, "timeoutdis", record.timeoutDisinfect);
  ReadInt(*root, "compressionlevel", record.compressionLevel);
  ReadInt(*root, "compressionminbytes", record.compressionMinBytes);
  ReadInt(*root, "connectasync", record.connectAsync);
  ReadInt(*root, "usecache", record.useCache);
  ReadInt(*root, "uselocalcache", record.useLocalCache);
  ReadInt(*root, "disinfectonly", record.disinfectOnly);
  ReadInt(*root, "cleansystem", record.cleanSystem);
  ReadInt(*root, "cachenonpe", record.cacheNonPE);
  ReadInt(*root, "hashnonpe", record.hashNonPE);
  ReadInt(*root, "hashsmallnonpe", record.hashSmallNonPE);
  ReadInt(*root, "sendinitialbuffer", record.sendInitialBuffer);
  // These keys are read exactly as "innitialbuffersize" and "cachemisscountbufsend"; a file must
  // use these spellings.
  ReadInt(*root, "innitialbuffersize", record.initialBufferSize);
  ReadInt(*root, "cachemisscountbufsend", record.cachemissCountBuffsend);
  // Text keys are replaced even when absent: a missing region, tls file or pin becomes empty,
  // unlike the integer keys, which keep the record's value.
  record.region = TextOr(*root, "region", "");
  ReadInt(*root, "cachetreshold", record.cacheTreshold);
  ReadInt(*root, "overloadedserverlimit", record.overloadedServerLimit);
  ReadInt(*root, "underloadedserverlimit", record.underloadedServerLimit);
  ReadInt(*root, "minserverconnections", record.minServerConnections);
  ReadInt(*root, "maxserverconnections", record.maxServerConnections);
  ReadInt(*root, "acceptconnectsameserver", record.acceptConnectSameServer);
  // A mixed-case key, matched exactly.
  ReadInt(*root, "reconnectInterval", record.reconnectInterval);
  ReadInt(*root, "settlewait", record.settleWait);
  ReadInt(*root, "scanlocaliferror", record.scanLocalIfError);
  ReadInt(*root, "enablescan", record.enableScan);
  ReadInt(*root, "extractonserver", record.extractOnServer);
  ReadInt(*root, "maxsizeserverextract", record.maxSizeServerExtract);
  record.tlsCaFile = TextOr(*root, "tlscafile", "");
  record.tlsCaPath = TextOr(*root, "tlscapath", "");
  ReadInt(*root, "tlsverifyhost", record.tlsVerifyHost);
  record.tlsPin = TextOr(*root, "tlspin", "");
  record.tlsClientCert = TextOr(*root, "tlsclientcert", "");
  record.tlsClientKey = TextOr(*root, "tlsclientkey", "");
  return true;
}

}  // namespace sondrel
