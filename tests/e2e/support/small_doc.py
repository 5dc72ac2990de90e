"""The clipboard tests' document: A1 "top", B2 "x y", C2 the number 2.5, at default sizes; with
`currency`, B5:C6 also hold amounts of money in euros and dollars, with the cell styles that make a
spreadsheet show them as money."""
import sys
import zipfile

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
CONTENT = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content ' + NS + ' office:version="1.3">'
           '{styles}<office:body><office:spreadsheet><table:table table:name="Sheet1">'
           '<table:table-row><table:table-cell office:value-type="string"><text:p>top</text:p></table:table-cell>'
           '</table:table-row><table:table-row><table:table-cell/>'
           '<table:table-cell office:value-type="string"><text:p>x y</text:p></table:table-cell>'
           '<table:table-cell office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell>'
           '</table:table-row>{rows}</table:table></office:spreadsheet></office:body></office:document-content>')


def money_style(name, symbol, language, country):
    return ('<number:currency-style style:name="{}"><number:number number:decimal-places="2" '
            'number:min-integer-digits="1" number:grouping="true"/><number:text> </number:text>'
            '<number:currency-symbol number:language="{}" number:country="{}">{}</number:currency-symbol>'
            '</number:currency-style>'
            '<style:style style:name="{}-cell" style:family="table-cell" style:data-style-name="{}"/>'
            ).format(name, language, country, symbol, name, name)


CURRENCY_STYLES = ('<office:automatic-styles>' + money_style('euro', '€', 'de', 'DE') +
                   money_style('dollar', '$', 'en', 'US') + '</office:automatic-styles>')


def currency_cell(code, value, shown):
    style = 'euro-cell' if code == 'EUR' else 'dollar-cell'
    return ('<table:table-cell table:style-name="{}" office:value-type="currency" office:currency="{}" '
            'office:value="{}"><text:p>{}</text:p></table:table-cell>').format(style, code, value, shown)


CURRENCY_ROWS = ('<table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row>'
                 '<table:table-row><table:table-cell/>' + currency_cell('EUR', '70.71', '70,71 €') +
                 currency_cell('EUR', '1000', '1.000,00 €') + '</table:table-row>'
                 '<table:table-row><table:table-cell/>' + currency_cell('USD', '-3', '-3.00 $') +
                 currency_cell('EUR', '0.5', '0,50 €') + '</table:table-row>')
MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
            '<manifest:file-entry manifest:full-path="/" '
            'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            '</manifest:manifest>')


def write_small_doc(path, currency=False):
    content = CONTENT.format(styles=CURRENCY_STYLES if currency else '', rows=CURRENCY_ROWS if currency else '')
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet',
                   compress_type=zipfile.ZIP_STORED)
        z.writestr('content.xml', content, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('META-INF/manifest.xml', MANIFEST, compress_type=zipfile.ZIP_DEFLATED)


if __name__ == '__main__':
    write_small_doc(sys.argv[1])
