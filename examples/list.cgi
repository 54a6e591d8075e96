#!/usr/bin/env quorvel-cgi
# A Quorvel page script: the web server runs this file as a CGI script, and quorvel-cgi reads
# it as TOML. Settings come first; keys after a [table] header belong to that table.
#
# It lives outside every document root, in /usr/lib/cgi-bin/quorvel/, so that no state of the
# web server's configuration can send it as a file; the web server runs it as /quorvel/list.cgi,
# beside the companion files (index.html, toolbar.html, style.css, images/) in
# /var/www/html/quorvel/. Open /quorvel/index.html.

MainScriptFilename = "list.cgi"      # this file's own name; the listing hides it
FramesetFilename = "index.html"
ToolbarFilename = "toolbar.html"
PageTitle = "Files"
ProgramFilesPath = "/quorvel/"       # the companion files' address, not this file's folder
ImagesPath = "/quorvel/images/"

StartingDirectory = "/files"         # the virtual folder whose tree is listed
IsItVirtualDir = true                # /files lies outside the web root's folder
TreeViewMode = 1                     # 1: show the siblings of every folder on the path
ShowPropertiesInTreeView = true
FolderLinkTarget = "_self"           # folders reload this frame
FileLinkTarget = "_blank"            # files open in a new window
HideHiddenSystemFiles = true
HideHiddenFolders = true

# Virtual folders the listing maps beyond the web root. The web server must serve the same
# folders under the same paths, or the file links lead nowhere. A relative physical path is
# taken from this file's folder.
[virtual-directories]
"/files" = "/srv/files"

# The web server of the examples follows no symbolic link below /files, so the listing shows
# none and lists no folder through one.
[host]
follow-symlinks = false
