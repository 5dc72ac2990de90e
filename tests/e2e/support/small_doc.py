"""The clipboard tests' document: A1 "top", B2 "x y", C2 the number 2.5, at default sizes."""
import sys
import zipfile

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
CONTENT = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content ' + NS + ' office:version="1.3">'
           '<office:body><office:spreadsheet><table:table table:name="Sheet1">'
           '<table:table-row><table:table-cell office:value-type="string"><text:p>top</text:p></table:table-cell>'
           '</table:table-row><table:table-row><table:table-cell/>'
           '<table:table-cell office:value-type="string"><text:p>x y</text:p></table:table-cell>'
           '<table:table-cell office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell>'
           '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
            '<manifest:file-entry manifest:full-path="/" '
            'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            '</manifest:manifest>')


def write_small_doc(path):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet',
                   compress_type=zipfile.ZIP_STORED)
        z.writestr('content.xml', CONTENT, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('META-INF/manifest.xml', MANIFEST, compress_type=zipfile.ZIP_DEFLATED)


if __name__ == '__main__':
    write_small_doc(sys.argv[1])
