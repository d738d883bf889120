// SPDX-License-Identifier: MIT
#include "web_config.h"

#include <yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "password.h"

namespace varnok::exporter {

namespace {

struct ParserDelete {
    void operator()(yaml_parser_t *parser) const {
        yaml_parser_delete(parser);
        delete parser;
    }
};
struct DocumentDelete {
    void operator()(yaml_document_t *document) const {
        yaml_document_delete(document);
        delete document;
    }
};

std::string read_file(const std::string &path, const std::string &what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError(what + " " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw ConfigError(what + " " + path + ": cannot be read");
    }
    return text.str();
}

class Reader {
  public:
    Reader(yaml_document_t &document, std::string file)
        : document_(document), file_(std::move(file)) {}

    [[nodiscard]] const yaml_node_t *node(int index) const {
        return yaml_document_get_node(&document_, index);
    }

    // A scalar's text; an error naming the key when the node is not one.
    [[nodiscard]] std::string scalar(const yaml_node_t *value, const std::string &key) const {
        if (value == nullptr || value->type != YAML_SCALAR_NODE) {
            fail(key + " must be a single value");
        }
        return std::string(reinterpret_cast<const char *>(value->data.scalar.value),
                           value->data.scalar.length);
    }

    // Whether a node stands for nothing (an empty or null value).
    [[nodiscard]] static bool null(const yaml_node_t *value) {
        if (value == nullptr) {
            return true;
        }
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
        if (null(mapping)) {
            return;
        }
        if (mapping->type != YAML_MAPPING_NODE) {
            fail(where + " must be a mapping of keys to values");
        }
        for (const yaml_node_pair_t *pair = mapping->data.mapping.pairs.start;
             pair < mapping->data.mapping.pairs.top; ++pair) {
            visit(scalar(node(pair->key), where + " key"), node(pair->value));
        }
    }

    [[noreturn]] void fail(const std::string &problem) const {
        throw ConfigError("web config " + file_ + ": " + problem);
    }

  private:
    yaml_document_t &document_;
    std::string file_;
};

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string relative_to(const std::string &directory, const std::string &path) {
    if (path.starts_with("/")) {
        return path;
    }
    return directory + (directory.ends_with("/") ? "" : "/") + path;
}

// The TLS library's name of a version in the file.
const char *tls_version(const Reader &reader, const std::string &key, const std::string &value) {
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
    std::string text = "NORMAL:-VERS-ALL";
    bool within = false;
    for (const char *version : VERSIONS) {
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

void read_tls(const Reader &reader, const yaml_node_t *section, const std::string &directory,
              WebConfig &config) {
    std::string cert_file;
    std::string key_file;
    const char *minimum = "VERS-TLS1.2";
    const char *maximum = "VERS-TLS1.3";
    reader.each_pair(section, "tls_server_config",
                     [&](const std::string &key, const yaml_node_t *value) {
                         const std::string where = "tls_server_config." + key;
                         if (key == "cert_file") {
                             cert_file = reader.scalar(value, where);
                         } else if (key == "key_file") {
                             key_file = reader.scalar(value, where);
                         } else if (key == "min_version") {
                             minimum = tls_version(reader, where, reader.scalar(value, where));
                         } else if (key == "max_version") {
                             maximum = tls_version(reader, where, reader.scalar(value, where));
                         } else if (key == "client_auth_type") {
                             const std::string type = reader.scalar(value, where);
                             if (type != "NoClientCert" && !type.empty()) {
                                 reader.fail(where + ": only NoClientCert is supported");
                             }
                         } else {
                             reader.fail("unknown or unsupported key " + where);
                         }
                     });
    if (cert_file.empty() && key_file.empty()) {
        if (!Reader::null(section)) {
            reader.fail("tls_server_config needs cert_file and key_file");
        }
        return;
    }
    if (cert_file.empty() || key_file.empty()) {
        reader.fail(std::string("tls_server_config needs ") +
                    (cert_file.empty() ? "cert_file" : "key_file") + " as well");
    }
    if (std::strcmp(minimum, maximum) > 0) {
        reader.fail("tls_server_config: min_version is above max_version");
    }
    config.certificate_file = relative_to(directory, cert_file);
    config.key_file = relative_to(directory, key_file);
    config.certificate = read_file(config.certificate_file, "certificate file");
    config.key = read_file(config.key_file, "key file");
    if (config.certificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        reader.fail("certificate file " + cert_file + " holds no PEM certificate");
    }
    if (config.key.find("PRIVATE KEY-----") == std::string::npos) {
        reader.fail("key file " + key_file + " holds no PEM private key");
    }
    config.tls_priorities = priorities(minimum, maximum);
}

void read_users(const Reader &reader, const yaml_node_t *section, WebConfig &config) {
    reader.each_pair(
        section, "basic_auth_users", [&](const std::string &user, const yaml_node_t *value) {
            const std::string where = "basic_auth_users." + user;
            const std::string hash = reader.scalar(value, where);
            if (user.empty() || user.find(':') != std::string::npos) {
                reader.fail("basic_auth_users: a user name must be non-empty and hold no ':'");
            }
            if (!usable_bcrypt_hash(hash)) {
                reader.fail(where + ": not a bcrypt hash (make one with 'htpasswd -nBC 10 USER')");
            }
            config.users[user] = hash;
        });
}

} // namespace

WebConfig load_web_config(const std::string &path) {
    const std::string text = read_file(path, "web config");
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
    WebConfig config;
    const yaml_node_t *root = yaml_document_get_root_node(document.get());
    const std::string directory = directory_of(path);
    const yaml_node_t *tls = nullptr;
    const yaml_node_t *users = nullptr;
    reader.each_pair(root, "the file", [&](const std::string &key, const yaml_node_t *value) {
        if (key == "tls_server_config") {
            tls = value;
        } else if (key == "basic_auth_users") {
            users = value;
        } else {
            reader.fail("unknown or unsupported key " + key);
        }
    });
    read_tls(reader, tls, directory, config);
    read_users(reader, users, config);
    return config;
}

} // namespace varnok::exporter
