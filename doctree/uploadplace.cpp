#include "doctree/uploadplace.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "doctree/catalogpage.h"
#include "fs/filesystem.h"

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::optional<TUploadPlace> FindUploadPlace(const TServerConfig& config) {
  if (config.UploadDir.empty()) return std::nullopt;
  TUploadPlace place;
  const std::string dir = platform::ToLinuxPath(config.UploadDir);
  place.linuxDir = RealPath(dir).value_or(dir);
  place.url = "/";
  const std::optional<std::string> root = RealPath(platform::ToLinuxPath(config.RootPath));
  if (!root) return place;
  const std::string& up = place.linuxDir;
  std::string below;
  if (*root == "/") {
    below = up == "/" ? std::string() : up;
  } else if (up == *root) {
    below.clear();
  } else if (up.size() > root->size() && up.compare(0, root->size(), *root) == 0 && up[root->size()] == '/') {
    below = up.substr(root->size());
  } else {
    return place;
  }
  place.localPath = config.RootPath;
  for (char c : below) place.localPath += c == '/' ? '\\' : c;
  place.url = EncodeUrlPath(std::string_view(place.localPath).substr(config.RootPath.size())) + "/";
  return place;
}


std::string UploadFormBlock(const std::string& url, int32_t language) {
  const bool ru = language == 0;
  std::string block = "<form id=\"upload\" method=\"post\" action=\"";
  AppendHtmlEscaped(block, url);
  block += "\" enctype=\"multipart/form-data\">\n<h2>";
  block += ru ? "Отправить файлы на этот компьютер" : "Send files to this computer";
  block += "</h2>\n<input type=\"file\" name=\"file\" multiple>\n<button type=\"submit\">";
  block += ru ? "Отправить" : "Send";
  block += "</button>\n<ul id=\"upload-results\"></ul>\n</form>\n";
  // With script each file goes as a PUT of its own, its progress shown; without, the form posts.
  block +=
      "<script>\n"
      "(function(){var f=document.getElementById('upload'),l=document.getElementById('upload-results');\n"
      "if(!window.XMLHttpRequest)return;\n"
      "f.addEventListener('submit',function(e){e.preventDefault();var fs=f.querySelector('input').files,i=0;\n"
      "function next(){if(i>=fs.length)return;var file=fs[i++],li=document.createElement('li'),"
      "p=document.createElement('progress');\n"
      "li.textContent=file.name+' ';li.appendChild(p);l.appendChild(li);p.max=file.size||1;\n"
      "var x=new XMLHttpRequest();x.open('PUT',f.getAttribute('action')+encodeURIComponent(file.name));\n"
      "x.upload.onprogress=function(ev){p.value=ev.loaded;};\n"
      "x.onloadend=function(){li.removeChild(p);li.className=x.status==201?'stored':'refused';"
      "li.appendChild(document.createTextNode(x.status==201?x.responseText:"
      "(x.status?x.status+' '+x.responseText.replace(/^SORRY.\\s*/,''):'";
  block += ru ? "соединение прервано" : "connection lost";
  block += "')));next();};\nx.send(file);}\nnext();});})();\n</script>\n";
  return block;
}
