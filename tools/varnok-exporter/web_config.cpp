// SPDX-License-Identifier: MIT
#include "web_config.h"

#include <yaml.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "bounded_file.h"
#include "password.h"
#include "tls_identity.h"

namespace varnok::exporter {

namespace {

// Loads the YAML web configuration into a WebConfig and later tells whether the files behind it
// have changed. load_web_config has libyaml build a document tree, finds the TLS and user sections
// through Reader, and lets read_tls and read_users check them and copy them into the config. What
// these checks refuse is thrown as ConfigError, so no half-filled configuration is returned. The
// nodes belong to the document and must not be used after it is gone. Each file read through
// read_file leaves its stamp in config.files, which files_changed can compare with the files'
// present state.
struct ParserDelete {
    void operator()(yaml_parser_t *parser) const {
        yaml_parser_delete(parser);
        delete parser;
    }
};
// Frees the nodes of a loaded document before the structure that holds them. It must not run on a
// document whose load failed, which is why load_web_config releases the pointer on that path.
struct DocumentDelete {
    void operator()(yaml_document_t *document) const {
        yaml_document_delete(document);
        delete document;
    }
};

// The values stand in the order of FileStamp's members. A file replaced by a rename shows up as
// another inode, one edited in place by its times or size.
FileStamp stamp_of(const std::string &path, const struct stat &status) {
    return FileStamp{path,           status.st_dev,  status.st_ino,
                     status.st_size, status.st_mtim, status.st_ctim};
}

// A file's text, its stamp kept in config.
std::string read_file(const std::string &path, const std::string &what, WebConfig &config) {
    FileText file = read_bounded_file(path, what);
    // The status that came with the text is used instead of a second stat by path, which could
    // describe a file put there in the meantime.
    config.files.push_back(stamp_of(path, file.status));
    // The label is more than message text: this test depends on read_tls passing exactly "key
    // file". Mode 0644 gives the warning, 0640 does not.
    if (what == "key file" && (file.status.st_mode & S_IROTH) != 0) {
        config.warnings.push_back("key file " + path + " can be read by every user: chmod o-r it");
    }
    // The text is a member of a local object, not a local itself, so without std::move it would be
    // copied.
    return std::move(file.text);
}

// A key as the error may show it: a name such as keys have, else nothing,
// so that a file that is not a configuration never shows what it holds.
std::string shown_key(const std::string &key) {
    // Capitals and digits are refused too: "cert_file" is shown as it stands, "Cert_file" is
    // replaced by the general phrase.
    if (key.empty() || key.size() > 40 ||
        key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) {
        return "that is no key of the format";
    }
    return key;
}

// Checked access to the nodes of one document, with errors that name the file. It keeps a
// reference to the document, so it must not outlive it.
class Reader {
  public:
    Reader(yaml_document_t &document, std::string file)
        : document_(document), file_(std::move(file)) {}

    [[nodiscard]] const yaml_node_t *node(int index) const {
        // libyaml counts nodes from 1 and returns null for an index out of range, so callers have
        // to allow for a null node.
        return yaml_document_get_node(&document_, index);
    }

    // A scalar's text; an error naming the key when the node is not one.
    [[nodiscard]] std::string scalar(const yaml_node_t *value, const std::string &key) const {
        // fail does not return, so the lines below can rely on a scalar node.
        if (value == nullptr || value->type != YAML_SCALAR_NODE) {
            fail(key + " must be a single value");
        }
        // The length is passed along because a YAML scalar may hold a NUL byte, at which a plain C
        // string would end.
        return std::string(reinterpret_cast<const char *>(value->data.scalar.value),
                           value->data.scalar.length);
    }

    // Whether a node stands for nothing (an empty or null value).
    [[nodiscard]] static bool null(const yaml_node_t *value) {
        if (value == nullptr) {
            return true;
        }
        // Only unquoted scalars can stand for nothing: ~ does, while "~" or "" in quotes is a real
        // value.
        if (value->type != YAML_SCALAR_NODE ||
            value->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
            return false;
        }
        const std::string_view text(reinterpret_cast<const char *>(value->data.scalar.value),
                                    value->data.scalar.length);
        return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
    }

    // Calls visit(key, value) for each pair of a mapping.
    template <typename Visit>
    void each_pair(const yaml_node_t *mapping, const std::string &where, Visit visit) const {
        // A section with nothing after its colon is treated like one that is absent. The test also
        // covers a null pointer, so mapping can be dereferenced below.
        if (null(mapping)) {
            return;
        }
        if (mapping->type != YAML_MAPPING_NODE) {
            fail(where + " must be a mapping of keys to values");
        }
        // Pairs come in file order, and top points just past the last one. A repeated key is
        // visited each time, so with visitors that assign, the last value wins.
        for (const yaml_node_pair_t *pair = mapping->data.mapping.pairs.start;
             pair < mapping->data.mapping.pairs.top; ++pair) {
            visit(scalar(node(pair->key), where + " key"), node(pair->value));
        }
    }

    // Being noreturn lets functions such as tls_version end in a call of fail without returning a
    // value.
    [[noreturn]] void fail(const std::string &problem) const {
        throw ConfigError("web config " + file_ + ": " + problem);
    }

  private:
    yaml_document_t &document_;
    std::string file_;
};

// The directory of the configuration with its slash; empty for one in the
// working directory.
std::string directory_of(const std::string &path) {
    // The slash is kept so that relative_to can simply join the parts: "/etc/app/web.yml" gives
    // "/etc/app/", "/web.yml" gives "/".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file the configuration names, as it is opened and as every message
// names it: relative paths are taken from the configuration's directory.
std::string relative_to(const std::string &directory, const std::string &path) {
    // An empty path would yield the directory itself, so read_tls tests for empty names before it
    // calls this.
    if (path.starts_with("/")) {
        return path;
    }
    return directory + path;
}

// The TLS library's name of a version in the file.
const char *tls_version(const Reader &reader, const std::string &key, const std::string &value) {
    // The names returned must be spelled as in the VERSIONS table of priorities, which finds them
    // by comparing text. Case matters: "tls12" is refused.
    if (value == "TLS10") {
        return "VERS-TLS1.0";
    }
    if (value == "TLS11") {
        return "VERS-TLS1.1";
    }
    if (value == "TLS12") {
        return "VERS-TLS1.2";
    }
    if (value == "TLS13") {
        return "VERS-TLS1.3";
    }
    reader.fail(key + ": unknown TLS version '" + value + "' (TLS10, TLS11, TLS12 or TLS13)");
}

// The priorities that allow the versions from minimum to maximum.
std::string priorities(const char *minimum, const char *maximum) {
    static const char *const VERSIONS[] = {"VERS-TLS1.0", "VERS-TLS1.1", "VERS-TLS1.2",
                                           "VERS-TLS1.3"};
    // All versions are removed first and the wanted ones added back. From TLS12 to TLS13 the
    // result is "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3".
    std::string text = "NORMAL:-VERS-ALL";
    bool within = false;
    for (const char *version : VERSIONS) {
        // Once the minimum is met, within stays true. The maximum is tested only after its version
        // has been added, so both ends are included and equal limits give one version. A minimum
        // above the maximum would add none; read_tls refuses that beforehand.
        within = within || std::strcmp(version, minimum) == 0;
        if (within) {
            text += ":+";
            text += version;
        }
        if (std::strcmp(version, maximum) == 0) {
            break;
        }
    }
    return text;
}

ClientAuth client_auth_type(const Reader &reader, const std::string &key,
                            const std::string &value) {
    static const std::pair<const char *, ClientAuth> TYPES[] = {
        {"NoClientCert", ClientAuth::none},
        {"RequestClientCert", ClientAuth::request},
        {"RequireAnyClientCert", ClientAuth::require_any},
        {"VerifyClientCertIfGiven", ClientAuth::verify_if_given},
        {"RequireAndVerifyClientCert", ClientAuth::require_and_verify},
    };
    // An empty value counts as if the key were not there.
    if (value.empty()) {
        return ClientAuth::none;
    }
    for (const auto &[name, type] : TYPES) {
        if (value == name) {
            return type;
        }
    }
    reader.fail(key + ": unknown type (NoClientCert, RequestClientCert, RequireAnyClientCert, "
                      "VerifyClientCertIfGiven or RequireAndVerifyClientCert)");
}

// The keys of tls_server_config, as written.
struct TlsKeys {
    std::string cert_file;
    std::string key_file;
    std::string client_ca_file;
    ClientAuth client_auth = ClientAuth::none;
    const char *minimum = "VERS-TLS1.2";
    const char *maximum = "VERS-TLS1.3";
};

// Only collects and translates the values. Keys may come in any order, so the checks that involve
// several of them wait for read_tls, and no file is opened here.
TlsKeys read_tls_keys(const Reader &reader, const yaml_node_t *section) {
    TlsKeys keys;
    reader.each_pair(
        section, "tls_server_config", [&](const std::string &key, const yaml_node_t *value) {
            // The accepted keys consist of small letters and underscores, so shown_key leaves them
            // unchanged and only a strange key is hidden.
            const std::string where = "tls_server_config." + shown_key(key);
            if (key == "cert_file") {
                keys.cert_file = reader.scalar(value, where);
            } else if (key == "key_file") {
                keys.key_file = reader.scalar(value, where);
            } else if (key == "client_ca_file") {
                keys.client_ca_file = reader.scalar(value, where);
            } else if (key == "min_version") {
                keys.minimum = tls_version(reader, where, reader.scalar(value, where));
            } else if (key == "max_version") {
                keys.maximum = tls_version(reader, where, reader.scalar(value, where));
            } else if (key == "client_auth_type") {
                keys.client_auth = client_auth_type(reader, where, reader.scalar(value, where));
            } else {
                reader.fail("unknown or unsupported key " + where);
            }
        });
    return keys;
}

// Checks how the keys fit together before it opens any file, then fills the TLS fields. With no
// section they keep their defaults, and TLS stays off.
void read_tls(const Reader &reader, const yaml_node_t *section, const std::string &directory,
              WebConfig &config) {
    const TlsKeys keys = read_tls_keys(reader, section);
    if (keys.cert_file.empty() && keys.key_file.empty()) {
        // An absent or empty section means no TLS, but one that sets only min_version, say, is an
        // error, and so is an empty mapping written as {}.
        if (!Reader::null(section)) {
            reader.fail("tls_server_config needs cert_file and key_file");
        }
        return;
    }
    if (keys.cert_file.empty() || keys.key_file.empty()) {
        reader.fail(std::string("tls_server_config needs ") +
                    (keys.cert_file.empty() ? "cert_file" : "key_file") + " as well");
    }
    // The names differ only in their last digit, so text order is version order. The defaults take
    // part: max_version TLS11 alone fails, because the minimum is still 1.2.
    if (std::strcmp(keys.minimum, keys.maximum) > 0) {
        reader.fail("tls_server_config: min_version is above max_version");
    }
    // Even the mode that merely requests a certificate needs the CA file. The reverse is accepted:
    // a CA file without client_auth_type is read, and the mode stays none.
    if (keys.client_auth != ClientAuth::none && keys.client_ca_file.empty()) {
        reader.fail("tls_server_config.client_auth_type asks for client certificates: it needs "
                    "client_ca_file");
    }
    config.certificate_file = relative_to(directory, keys.cert_file);
    config.key_file = relative_to(directory, keys.key_file);
    config.certificate = read_file(config.certificate_file, "certificate file", config);
    config.key = read_file(config.key_file, "key file", config);
    // Looking for the PEM markers before building the identity gives a plain message when the
    // wrong file is named, such as the two swapped.
    if (config.certificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        reader.fail("certificate file " + config.certificate_file + " holds no PEM certificate");
    }
    // The marker leaves out the start of the line so that both "BEGIN PRIVATE KEY" and "BEGIN RSA
    // PRIVATE KEY" match.
    if (config.key.find("PRIVATE KEY-----") == std::string::npos) {
        reader.fail("key file " + config.key_file + " holds no PEM private key");
    }
    config.identity = std::make_shared<const TlsIdentity>(config.certificate, config.key,
                                                          config.certificate_file, config.key_file);
    if (!keys.client_ca_file.empty()) {
        const std::string ca_file = relative_to(directory, keys.client_ca_file);
        config.client_ca = read_file(ca_file, "client CA file", config);
        if (config.client_ca.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            reader.fail("client CA file " + ca_file + " holds no PEM certificate");
        }
        config.client_auth = keys.client_auth;
    }
    config.tls_priorities = priorities(keys.minimum, keys.maximum);
}

void read_users(const Reader &reader, const yaml_node_t *section, WebConfig &config) {
    reader.each_pair(
        section, "basic_auth_users", [&](const std::string &user, const yaml_node_t *value) {
            const std::string where = "basic_auth_users." + user;
            const std::string hash = reader.scalar(value, where);
            // Basic authentication sends name and password joined by a colon and splits them at
            // the first, so a name holding one could never match.
            if (user.empty() || user.find(':') != std::string::npos) {
                reader.fail("basic_auth_users: a user name must be non-empty and hold no ':'");
            }
            const std::optional<unsigned> cost = bcrypt_cost(hash);
            if (!cost) {
                reader.fail(where + ": not a bcrypt hash (make one with 'htpasswd -nBC 10 USER')");
            }
            // Each step of the cost doubles the work of checking a password, so the limit is
            // enforced here, while loading, and not at a request.
            if (*cost > MAX_BCRYPT_COST) {
                reader.fail(where + ": cost " + std::to_string(*cost) + " is above " +
                            std::to_string(MAX_BCRYPT_COST) + ", the highest accepted");
            }
            // A user listed twice ends up with the later hash.
            config.users[user] = hash;
        });
}

} // namespace

WebConfig load_web_config(const std::string &path) {
    WebConfig config;
    // libyaml keeps a pointer to this text instead of a copy, so it has to stay alive and
    // unchanged until the load is done.
    const std::string text = read_file(path, "web config", config);
    std::unique_ptr<yaml_parser_t, ParserDelete> parser(new yaml_parser_t);
    if (yaml_parser_initialize(parser.get()) == 0) {
        throw ConfigError("web config " + path + ": out of memory");
    }
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char *>(text.data()),
                                 text.size());
    std::unique_ptr<yaml_document_t, DocumentDelete> document(new yaml_document_t);
    if (yaml_parser_load(parser.get(), document.get()) == 0) {
        const std::string problem = parser->problem != nullptr ? parser->problem : "not YAML";
        // The document was not initialized: only its memory to free.
        delete document.release();
        throw ConfigError("web config " + path + ": line " +
                          std::to_string(parser->problem_mark.line + 1) + ": " + problem);
    }
    const Reader reader(*document, path);
    // An empty file loads without error and has a null root, which each_pair accepts: the result
    // has neither TLS nor users.
    const yaml_node_t *root = yaml_document_get_root_node(document.get());
    const std::string directory = directory_of(path);
    const yaml_node_t *tls = nullptr;
    const yaml_node_t *users = nullptr;
    // The sections are only noted here and read afterwards, so TLS problems are reported before
    // those of users, whatever their order in the file.
    reader.each_pair(root, "the file", [&](const std::string &key, const yaml_node_t *value) {
        if (key == "tls_server_config") {
            tls = value;
        } else if (key == "basic_auth_users") {
            users = value;
        } else {
            reader.fail("unknown or unsupported key " + shown_key(key));
        }
    });
    read_tls(reader, tls, directory, config);
    read_users(reader, users, config);
    return config;
}

FileStamp stamp_file(const std::string &path) {
    struct stat status {};
    // A failed stat is no error here: its zeros differ from the stamp of a file that was there, so
    // files_changed reports a change.
    if (stat(path.c_str(), &status) != 0) {
        return FileStamp{path};
    }
    return stamp_of(path, status);
}

bool files_changed(const std::vector<FileStamp> &files) {
    for (const FileStamp &file : files) {
        const FileStamp now = stamp_file(file.path);
        const auto same_time = [](const timespec &a, const timespec &b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        // Any difference counts, not just a newer time, so restoring an older file is noticed. The
        // change time catches new content of the same size whose modification time was set back; a
        // chmod alone counts as well.
        if (now.device != file.device || now.inode != file.inode || now.size != file.size ||
            !same_time(now.modified, file.modified) || !same_time(now.changed, file.changed)) {
            return true;
        }
    }
    return false;
}

} // namespace varnok::exporter
