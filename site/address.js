// What the listing frame shows, as its address and the frameset's address both say it: the
// frameset (index.html) opens the listing on its own address's parameters, and the toolbar
// (toolbar.html) writes the listing's parameters back into the frameset's address.

// The view's own parameters: the details view (format=details), its order (sort and order,
// or C and O) and its filter (q). The tree view has none of them.
var VIEW_PARAMS = ['format', 'sort', 'order', 'q', 'C', 'O'];
// Every parameter of the frameset's address, in the order it is written: the folder, the
// tree mode, then the view's.
var ADDRESS_PARAMS = ['f', 'tvm'].concat(VIEW_PARAMS);

// The address parameters of a query ("?f=%2fdocs&tvm=1"), raw (still encoded), by name: the
// first of each name that has a value. An empty value says no more than a missing one.
function addressParams(search) {
  var pairs = search.replace(/^\?/, '').split('&'), params = {}, i, eq, key, value;
  for (i = 0; i < pairs.length; i++) {
    eq = pairs[i].indexOf('=');
    key = eq < 0 ? pairs[i] : pairs[i].substring(0, eq);
    value = eq < 0 ? '' : pairs[i].substring(eq + 1);
    if (value !== '' && ADDRESS_PARAMS.indexOf(key) >= 0 && !(key in params)) {
      params[key] = value;
    }
  }
  return params;
}

// The query of these parameters, "" for none: the ones with a value, in the order above.
function addressQuery(params) {
  var kept = [], i, key;
  for (i = 0; i < ADDRESS_PARAMS.length; i++) {
    key = ADDRESS_PARAMS[i];
    if (params[key]) kept.push(key + '=' + params[key]);
  }
  return kept.join('&');
}
