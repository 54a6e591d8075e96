<%
' Quorvel: the stylesheet names this file as the behaviour of every image.
' Browsers of today draw PNG transparency themselves and ignore "behavior:",
' so there is nothing to do here; the file exists so the name resolves.
%>
