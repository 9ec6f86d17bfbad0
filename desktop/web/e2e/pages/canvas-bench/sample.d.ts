// The sample library's JSON files, reached through the page's own alias.
declare module '@sample/*' {
  const value: object
  export default value
}
